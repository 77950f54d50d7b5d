#include "cli/console.h"

namespace zb {

// Not built yet: say so plainly rather than pretend.
int cmdLatest(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }
int cmdInstall(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }
int cmdInstallSSH(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }
int cmdCheckUpdate(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }
int cmdUpdate(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }
int cmdUpdateSSH(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }

}  // namespace zb
