// Parsers for what a run records: syslog datagrams as the listener stored them, and
// the progress-file writes in the program's system-call trace.
#include <cstdint>
#include <cstring>
#include <sstream>

#include "scene_layout.h"

namespace appliance {

namespace {

SyslogLine ParseDatagram(const std::string &text) {
    SyslogLine line{-1, -1, "", text};
    // "<PRI>Mmm dd hh:mm:ss TAG: MESSAGE", the form of the C library's syslog().
    if (text.empty() || text[0] != '<') {
        return line;
    }
    const size_t close = text.find('>');
    if (close == std::string::npos) {
        return line;
    }
    const int pri = std::atoi(text.substr(1, close - 1).c_str());
    line.priority = pri & 7;
    line.facility = pri >> 3;
    std::string rest = text.substr(close + 1);
    constexpr size_t kStampLength = 16;  // "Dec 13 02:50:00 "
    if (rest.size() >= kStampLength && rest[3] == ' ' && rest[6] == ' ' && rest[9] == ':') {
        rest = rest.substr(kStampLength);
    }
    const size_t colon = rest.find(": ");
    if (colon != std::string::npos) {
        line.tag = rest.substr(0, colon);
        rest = rest.substr(colon + 2);
    }
    if (!rest.empty() && rest.back() == '\n') {
        rest.pop_back();
    }
    line.message = rest;
    return line;
}

// Decodes the C-style escapes strace uses in a quoted string starting after the quote.
bool Unquote(const std::string &text, size_t *at, std::string *out) {
    size_t i = *at;
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            *out += text[i++];
            continue;
        }
        const char c = text[i + 1];
        i += 2;
        switch (c) {
            case 'n':
                *out += '\n';
                break;
            case 't':
                *out += '\t';
                break;
            case 'r':
                *out += '\r';
                break;
            case 'v':
                *out += '\v';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'x':
                *out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
                i += 2;
                break;
            default:
                if (c >= '0' && c <= '7') {
                    size_t digits = 1;
                    while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                        ++i;
                        ++digits;
                    }
                    *out +=
                        static_cast<char>(std::stoi(text.substr(i - digits, digits), nullptr, 8));
                } else {
                    *out += c;
                }
        }
    }
    *at = i;
    return i < text.size();
}

}  // namespace

std::vector<SyslogLine> ParseSyslog(const std::string &raw) {
    std::vector<SyslogLine> lines;
    size_t at = 0;
    while (at + sizeof(uint32_t) <= raw.size()) {
        uint32_t length = 0;
        std::memcpy(&length, raw.data() + at, sizeof length);
        at += sizeof length;
        if (at + length > raw.size()) {
            break;
        }
        lines.push_back(ParseDatagram(raw.substr(at, length)));
        at += length;
    }
    return lines;
}

std::vector<std::string> ParseWrites(const std::string &trace, const std::string &path,
                                     size_t *consumed) {
    const std::string kMarker = "<" + path + ">, \"";
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = trace.substr(start, end - start);
        const size_t write = line.find("write(");
        const size_t marker = line.find(kMarker);
        if (write == std::string::npos || marker == std::string::npos || marker < write) {
            continue;
        }
        size_t at = marker + kMarker.size();
        std::string record;
        if (Unquote(line, &at, &record)) {
            records.push_back(record);
        }
    }
    *consumed = start;
    return records;
}

std::vector<MountAttempt> ParseMountTrace(const std::string &trace) {
    // "PID mount("SOURCE", "TARGET", "TYPE", FLAGS, DATA) = 0" or "= -1 ENODEV (No such device)".
    std::vector<MountAttempt> attempts;
    size_t start = 0;
    for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = trace.substr(start, end - start);
        size_t at = line.find(" mount(");
        if (at == std::string::npos) {
            continue;
        }
        at += 7;
        MountAttempt attempt{"", "", "", "", 0, ""};
        std::string *texts[] = {&attempt.source, &attempt.target, &attempt.type};
        for (std::string *text : texts) {
            if (line.compare(at, 1, "\"") == 0) {
                ++at;
                Unquote(line, &at, text);
                ++at;
            } else {
                const size_t comma = line.find(',', at);
                *text = line.substr(at, comma - at);
                at = comma;
            }
            if (line.compare(at, 2, ", ") == 0) {
                at += 2;
            }
        }
        const size_t flagsEnd = line.find(", ", at);
        attempt.flags =
            line.substr(at, flagsEnd == std::string::npos ? std::string::npos : flagsEnd - at);
        const size_t equals = line.rfind(") = ");
        if (equals == std::string::npos) {
            continue;  // an unfinished call: its end is on a later line
        }
        std::istringstream result(line.substr(equals + 4));
        result >> attempt.result >> attempt.error;
        attempts.push_back(attempt);
    }
    return attempts;
}

}  // namespace appliance
