// Fuzzes the parsers of what the cluster tools answer: the status word, the
// peer's address line, the node status file, the web-API tool's KPTI setting
// and the peer's response file. Each must stay inside its buffer, and the
// whole-stream reader must hand back exactly the bytes of the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hooks/hooks.h"
#include "lib/ha/ha.h"
#include "lib/proc/proc.h"

namespace {

FILE *StreamOf(const uint8_t *data, size_t size) {
    FILE *stream = tmpfile();
    if (stream == nullptr) {
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, stream) != size) {
        abort();
    }
    rewind(stream);
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string terminated = text.c_str();  // what a C text of it holds

    FILE *stream = StreamOf(data, size);
    char word[64];
    if (HAReadWord(stream, word, sizeof(word)) && strlen(word) > 63) {
        abort();
    }
    rewind(stream);
    std::string all;
    if (!QLIBCProcReadAll(stream, &all) || all != text) {
        abort();
    }
    rewind(stream);
    const uint32_t bits = HANodeStatusRead(stream, "alpha");
    if ((bits & ~0x7Eu) != 0) {
        abort();
    }
    const int state = HANodeStateFromBits(bits);
    if (state < 0 || state > 7 || state == 1 || state == 2) {
        abort();
    }
    fclose(stream);

    char line[1024];
    snprintf(line, sizeof(line), "%s", terminated.c_str());
    const size_t before = strlen(line);
    HADropLineEnd(line);
    if (strlen(line) + (before > 0 && terminated[before - 1] == '\n' ? 1 : 0) != before) {
        abort();
    }

    bool enabled = false;
    (void)HAKptiSettingParse(terminated.c_str(), &enabled);
    (void)HAWebApiSucceeded(terminated.c_str());
    (void)HACrmStatusBits(terminated.c_str());
    return 0;
}
