// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One error type for the whole program: a message in lower case without a
// closing full stop. The console and the window turn it into a sentence.
#include <expected>
#include <string>
#include <utility>

namespace zb {

struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(std::move(e));
}

// First character upper case, a full stop appended (also after punctuation).
std::string sentence(const Error& e);
std::string sentence(std::string_view message);

}  // namespace zb
