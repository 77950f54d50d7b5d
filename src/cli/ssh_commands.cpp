#include "cli/console.h"

namespace zb {

// Not built yet: say so plainly rather than pretend.
int cmdWriteSSH(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }
int cmdFindSSH(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }

}  // namespace zb
