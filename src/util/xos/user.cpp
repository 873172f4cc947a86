/*
 * Looks up the account of the real user id and derives the user name, home directory and
 * configuration directory from it. Each call queries the account database afresh, and each layer
 * puts its own context in front of the bare cause it receives. Home takes a different route on
 * macOS, where the path is built from the name and the entry's own home directory is not used.
 */
#include "util/xos/user.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "util/xos/dir.h"

namespace xos {
namespace {

struct Account {
    std::string name;
    std::string home;
};

// Lets a strerror text follow a prefix in mid-sentence; only an ASCII capital in first place
// changes.
std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The account entry of the real user id; its failure text is the bare cause.
util::Result<Account> currentAccount() {
    uid_t uid = getuid();
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion; 1024 is then the starting size.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. Doubling stops once it holds 1 MiB, where ERANGE
        // is reported like other errors.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // getpwuid_r returns its error number, so `rc` is used here and not errno.
        if (rc != 0) return std::unexpected(util::Error{lowerFirst(std::strerror(rc)), util::ErrorKind::Other, rc});
        // A missing entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
        if (found == nullptr) return util::Fail("unknown userid " + std::to_string(uid));
        // The entry's pointers lead into `buffer`, so the strings are copied out before it goes
        // away.
        return Account{entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : ""};
    }
}

}  // namespace

// Cuts at the first slash only: "CORP/alice" gives "alice", "a/b/c" gives "b/c".
std::string TrueUserNameOf(std::string_view accountName) {
    auto slash = accountName.find('/');
    if (slash == std::string_view::npos) return std::string(accountName);
    return std::string(accountName.substr(slash + 1));
}

std::string MacHomeOf(std::string_view trueUserName) { return "/Users/" + std::string(trueUserName); }

util::Result<std::string> TrueUserName() {
    auto account = currentAccount();
    if (!account) return util::Wrap("unable to read current user; ", account.error());
    return TrueUserNameOf(account->name);
}

util::Result<std::string> Home() {
#if defined(__APPLE__)
    auto name = TrueUserName();
    if (!name) return util::Wrap("error requesting TrueUserName; ", name.error());
    return MacHomeOf(*name);
#else
    auto account = currentAccount();
    if (!account) {
        // Adds the prefix that TrueUserName would have added, so the message has the same form as
        // in the macOS branch.
        return util::Wrap("error requesting TrueUserName; ",
                          util::Wrap("unable to read current user; ", account.error()).error());
    }
    if (account->home.empty()) {
        return util::Fail("error requesting TrueUserName; unable to read current user; no home directory for " +
                          account->name);
    }
    return account->home;
#endif
}

util::Result<std::string> Config() {
    auto home = Home();
    if (!home) return std::unexpected(home.error());
    return JoinPath(*home, ".config");
}

}  // namespace xos
