// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libssh, opened when the first connection is made (see
// platform/lazy_library.h).
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "platform/lazy_library.h"

// Names once each libssh function the program can call. The struct below expands the list with
// ZB_LAZY_MEMBER, and libssh.cpp hands the same list to ZB_LAZY_LIBRARY, so the two can't drift
// apart and a new function is added here alone. The entries have no separator between them, so a
// macro passed as X must bring its own.
#define ZB_LIBSSH_FUNCTIONS(X)                                                                                    \
    X(ssh_new) X(ssh_free) X(ssh_options_set) X(ssh_connect) X(ssh_disconnect) X(ssh_is_connected) X(ssh_get_fd)  \
    X(ssh_get_error) X(ssh_session_is_known_server) X(ssh_session_export_known_hosts_entry)                       \
    X(ssh_string_free_char) X(ssh_userauth_password) X(ssh_userauth_kbdint) X(ssh_userauth_kbdint_getnprompts)    \
    X(ssh_userauth_kbdint_setanswer) X(ssh_channel_new) X(ssh_channel_free) X(ssh_channel_open_session)           \
    X(ssh_channel_request_exec) X(ssh_channel_write) X(ssh_channel_send_eof) X(ssh_channel_close)                 \
    X(ssh_channel_is_open) X(ssh_channel_is_closed) X(ssh_channel_is_eof) X(ssh_channel_get_exit_status)          \
    X(ssh_channel_poll_timeout) X(ssh_set_channel_callbacks) X(ssh_remove_channel_callbacks)                      \
    X(ssh_get_server_publickey) X(ssh_get_publickey_hash) X(ssh_get_fingerprint_hash) X(ssh_clean_pubkey_hash)    \
    X(ssh_key_free) X(ssh_set_blocking) X(ssh_channel_window_size) X(ssh_channel_poll)

namespace zb {

// Reached through libssh(), whose Result has to be checked before a function is called through the
// pointer.
struct libsshFunctions {
    ZB_LIBSSH_FUNCTIONS(ZB_LAZY_MEMBER)
};

// Fails with "cannot use SSH: ..." when libssh cannot be loaded.
Result<const libsshFunctions*> libssh();

}  // namespace zb
