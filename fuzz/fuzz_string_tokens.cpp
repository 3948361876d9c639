// Trimming and tokenizing take configuration lines and command output as they
// come; this checks them against simple reference forms on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/list/list.h"
#include "lib/string/string.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string ReferenceTrim(const std::string &text) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    size_t end = text.size();
    while (end > start && IsBlank(text[end - 1])) {
        --end;
    }
    if (end - start >= 2 && text[start] == '"' && text[end - 1] == '"') {
        ++start;
        --end;
    }
    return text.substr(start, end - start);
}

void CheckTrim(const std::string &text) {
    const std::string expected = ReferenceTrim(text);
    std::string inPlace = text;
    if (QLIBCStrTrimSpace(inPlace.data(), nullptr) != static_cast<int>(expected.size()) ||
        expected != inPlace.c_str()) {
        abort();
    }
    std::string source = text;
    std::string destination(text.size() + 1, 'x');
    if (QLIBCStrTrimSpace(source.data(), destination.data()) != static_cast<int>(expected.size()) ||
        expected != destination.c_str() || source != text) {
        abort();
    }
}

void CheckTok(const std::string &text, const std::string &separators) {
    SzList *list = QLIBCSzListAlloc(0);
    if (list == nullptr) {
        return;
    }
    const int count = QLIBCStrTok(text.c_str(), separators.c_str(), &list);
    // Reference: split at every separator byte and keep the non-empty pieces.
    int expected = 0;
    std::string piece;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string::npos) {
            if (!piece.empty()) {
                if (expected >= list->count || piece != QLIBCSzListGet(list, expected)) {
                    abort();
                }
                ++expected;
            }
            piece.clear();
        } else {
            piece += text[i];
        }
    }
    if (count != expected || list->count != expected) {
        abort();
    }
    QLIBCSzListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // First byte: how many of the following bytes form the separator set.
    const size_t separatorLength = data[0] % 8;
    if (size - 1 < separatorLength) {
        return 0;
    }
    const auto *bytes = reinterpret_cast<const char *>(data + 1);
    std::string separators(bytes, separatorLength);
    std::string text(bytes + separatorLength, size - 1 - separatorLength);
    // Both operations take terminated texts.
    separators = separators.c_str();
    text = text.c_str();
    CheckTrim(text);
    CheckTok(text, separators);
    return 0;
}
