#define KEST_SRC_NAME "path_join"

#include <cerrno>
#include <string_view>

#include "lib/error/error.h"
#include "lib/path/path.h"

bool QLIBCPathJoin(char *out, size_t size, std::string_view dir, std::string_view name) {
    if (out == nullptr || size == 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        errno = EINVAL;
        return false;
    }
    // dir, the slash, name and the terminator.
    if (dir.size() >= size || name.size() >= size - dir.size() - 1) {
        out[0] = '\0';
        KEST_ERR(ERR_BUFFER_TOO_SMALL);
        errno = ENAMETOOLONG;
        return false;
    }
    dir.copy(out, dir.size());
    out[dir.size()] = '/';
    name.copy(out + dir.size() + 1, name.size());
    out[dir.size() + 1 + name.size()] = '\0';
    return true;
}
