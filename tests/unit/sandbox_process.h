// Runs a piece of the updater in a child process whose /tmp, /var/log, /dev and
// System V IPC are private, so code that writes the system's fixed report files
// (the message file, the progress file, the update log) or takes the boot lock can
// be tested in parallel with other tests without touching the host's copies. The
// child's syslog lines are caught on a private /dev/log and handed back to the test.
//
//     SandboxProcess box;
//     box.WriteFile("/tmp/upd/VERSION", "unique=\"x\"\n");   // a path as the child sees it
//     SandboxOutcome out = box.Run([] { return Something("/tmp/upd"); });
//     EXPECT_EQ(box.ReadFile("/tmp/update.message"), "...");
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

struct SandboxOutcome {
    int value = -1;                   // what the body returned; -1000 when the child died
    std::vector<std::string> syslog;  // message texts, without priority and time stamp
};

class SandboxProcess {
public:
    SandboxProcess();
    SandboxProcess(const SandboxProcess &) = delete;
    SandboxProcess &operator=(const SandboxProcess &) = delete;

    // Where a path below /tmp or /var/log of the child lies on the host.
    std::string HostPath(const std::string &childPath) const;

    // Files and directories at paths as the child sees them (parents are created).
    void WriteFile(const std::string &childPath, const std::string &content, int mode = 0644) const;
    void MakeDir(const std::string &childPath) const;
    std::string ReadFile(const std::string &childPath) const;
    bool Exists(const std::string &childPath) const;

    // Runs body in the private child and waits for it. The body must not return
    // through gtest assertions: it runs in another process.
    SandboxOutcome Run(const std::function<int()> &body) const;

private:
    testing_support::ScratchDir scratch_;
    std::string root_;
};

// True when some line of lines contains text.
bool AnyLineHas(const std::vector<std::string> &lines, const std::string &text);
