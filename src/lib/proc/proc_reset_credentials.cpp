#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

namespace {

constexpr int kAuthError = LOG_AUTH | LOG_ERR;
constexpr long kDefaultPasswdBufferSize = 16384;

// Holds the system error text of one failure.
struct ErrorText {
    char buffer[8192];
    const char *Of(int error) { return strerror_r(error, buffer, sizeof(buffer)); }
};

// A password-database buffer of the size the system asks for.
struct PasswdBuffer {
    long size = 0;
    TextHandle data;

    PasswdBuffer() {
        size = sysconf(_SC_GETPW_R_SIZE_MAX);
        if (size <= 0) {
            size = kDefaultPasswdBufferSize;
        }
        data.reset(static_cast<char *>(malloc(static_cast<size_t>(size))));
        if (!data) {
            ErrorText text;
            syslog(kAuthError, "ERROR: malloc(%ld) [%s]", size, text.Of(errno));
        }
    }
};

bool RegainRoot(const char *form) {
    bool ok = true;
    if (getegid() != 0 && setresgid(-1, 0, -1) != 0) {
        ok = false;
    }
    if (ok && geteuid() != 0 && setresuid(-1, 0, -1) != 0) {
        ok = false;
    }
    if (!ok) {
        syslog(kAuthError, "ERROR: You shall not pass by %s!", form);
    }
    return ok;
}

bool Apply(const struct passwd *user, bool effectiveOnly) {
    ErrorText text;
    if (initgroups(user->pw_name, user->pw_gid) != 0) {
        syslog(kAuthError, "ERROR: initgroups(%s, %d) [%s]", user->pw_name,
               static_cast<int>(user->pw_gid), text.Of(errno));
        return false;
    }
    if (effectiveOnly) {
        // Real and saved IDs stay root, so the process can come back.
        if (getegid() != user->pw_gid && setresgid(-1, user->pw_gid, -1) != 0) {
            syslog(kAuthError, "ERROR: setresgid(-1, %d, -1) [%s]", static_cast<int>(user->pw_gid),
                   text.Of(errno));
            return false;
        }
        if (geteuid() != user->pw_uid && setresuid(-1, user->pw_uid, -1) != 0) {
            syslog(kAuthError, "ERROR: setresuid(-1, %d, -1) [%s]", static_cast<int>(user->pw_uid),
                   text.Of(errno));
            return false;
        }
        return true;
    }
    if (setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0) {
        syslog(kAuthError, "ERROR: setresgid(%d) [%s]", static_cast<int>(user->pw_gid),
               text.Of(errno));
        return false;
    }
    if (setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0) {
        syslog(kAuthError, "ERROR: setresuid(%d) [%s]", static_cast<int>(user->pw_uid),
               text.Of(errno));
        return false;
    }
    return true;
}

}  // namespace

bool ResetCredentialsNoGuard(const struct passwd *user, bool effective_only) {
    if (user == nullptr || user->pw_name == nullptr) {
        syslog(kAuthError, "ERROR: user shall NOT be NULL");
        return false;
    }
    return Apply(user, effective_only);
}

bool ResetCredentialsByNameNoGuard(const char *name, bool effective_only) {
    if (name == nullptr) {
        syslog(kAuthError, "ERROR: name shall NOT be NULL");
        return false;
    }
    PasswdBuffer buffer;
    if (!buffer.data) {
        return false;
    }
    struct passwd record {};
    struct passwd *found = nullptr;
    int rc = getpwnam_r(name, &record, buffer.data.get(), static_cast<size_t>(buffer.size), &found);
    if (found == nullptr) {
        ErrorText text;
        syslog(kAuthError, "ERROR: getpwnam(%s) [%s]", name,
               rc != 0 ? text.Of(rc) : "Name not found");
        return false;
    }
    return Apply(found, effective_only);
}

bool ResetCredentialsByExecutableNoGuard(const char *path, bool follow_links) {
    if (path == nullptr) {
        syslog(kAuthError, "ERROR: path shall NOT be NULL");
        return false;
    }
    ErrorText text;
    struct stat status {};
    if ((follow_links ? stat(path, &status) : lstat(path, &status)) != 0) {
        syslog(kAuthError, "ERROR: stat(%s) [%s]", path, text.Of(errno));
        return false;
    }
    PasswdBuffer buffer;
    if (!buffer.data) {
        return false;
    }
    struct passwd record {};
    struct passwd *found = nullptr;
    int rc = getpwuid_r(status.st_uid, &record, buffer.data.get(), static_cast<size_t>(buffer.size),
                        &found);
    if (found == nullptr) {
        syslog(kAuthError, "ERROR: getpwuid(%d) [%s]", static_cast<int>(status.st_uid),
               rc != 0 ? text.Of(rc) : "UID not found");
        return false;
    }
    // Programs of group 1 may return to root after their work as the owner.
    return Apply(found, status.st_gid == 1);
}

bool ResetCredentialsByNameNoGuard(const std::string &name, bool effective_only) {
    return ResetCredentialsByNameNoGuard(name.c_str(), effective_only);
}

bool ResetCredentialsByExecutableNoGuard(const std::string &path, bool follow_links) {
    return ResetCredentialsByExecutableNoGuard(path.c_str(), follow_links);
}

bool ResetCredentials(const struct passwd *user, bool effective_only) {
    return RegainRoot("ResetCredentials") && ResetCredentialsNoGuard(user, effective_only);
}

bool ResetCredentialsByName(const char *name, bool effective_only) {
    return RegainRoot("ResetCredentialsByName") &&
           ResetCredentialsByNameNoGuard(name, effective_only);
}

bool ResetCredentialsByName(const std::string &name, bool effective_only) {
    return ResetCredentialsByName(name.c_str(), effective_only);
}

bool ResetCredentialsByExecutable(const char *path, bool follow_links) {
    return RegainRoot("ResetCredentialsByExecutable") &&
           ResetCredentialsByExecutableNoGuard(path, follow_links);
}

bool ResetCredentialsByExecutable(const std::string &path, bool follow_links) {
    return ResetCredentialsByExecutable(path.c_str(), follow_links);
}
