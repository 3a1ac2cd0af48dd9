// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the bench tool as a separate process, as a user runs it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// timeoutSeconds > 0: the tool is killed when it runs longer (exit code -1 then). A `shell`
// command line, when given, runs instead of the tool (standard error still caught).
inline ToolRun runTool(const std::string& bench, const std::string& arguments,
                       int timeoutSeconds = 0, const std::string& shell = "") {
    const std::string errFile = "/tmp/portvx-bench-test-" + std::to_string(getpid()) + ".err";
    const std::string limit =
        timeoutSeconds > 0 ? "timeout -s KILL " + std::to_string(timeoutSeconds) + " " : "";
    const std::string tool =
        shell.empty() ? PORTVX_BENCH_TOOL + std::string(" --bench '") + bench + "' " + arguments
                      : shell;
    const std::string command = limit + tool + " 2>" + errFile;
    ToolRun run{-1, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 512> chunk{};
    while (pipe && fgets(chunk.data(), chunk.size(), pipe))
        run.out += chunk.data();
    const int status = pipe ? pclose(pipe) : -1;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* err = fopen(errFile.c_str(), "r")) {
        while (fgets(chunk.data(), chunk.size(), err))
            run.err += chunk.data();
        fclose(err);
    }
    unlink(errFile.c_str());
    return run;
}
