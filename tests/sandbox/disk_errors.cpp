#include "tests/sandbox/disk_errors.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/sandbox/host_files.h"

namespace sandbox {
namespace {

constexpr const char* kTrace = kDiskCallsTrace;

const std::vector<std::string> kChanges = {
    "write",     "pwrite64", "writev",   "fsync", "fdatasync", "syncfs", "rename", "renameat",
    "renameat2", "unlink",   "unlinkat", "mkdir", "mkdirat",   "link",   "linkat",
};

std::string Join(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// The program runs under strace; LeakSanitizer cannot stop a traced process.
RunResult RunTraced(Appliance& box, bool follow_forks,
                    const std::vector<std::string>& strace_options,
                    const std::vector<std::string>& args) {
    box.Remove(kTrace);
    std::string asan = "detect_leaks=0";
    if (const char* options = getenv("ASAN_OPTIONS")) asan += std::string(":") + options;
    std::vector<std::string> command = {
        "ASAN_OPTIONS=" + asan, "/usr/bin/strace", "--seccomp-bpf", "-qq", "-o", kTrace};
    if (follow_forks) command.push_back("-f");
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    command.push_back(kUpdaterPath);
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.program = "/usr/bin/env";
    options.instant_pauses = true;
    return box.Run(command, options);
}

// The path strace matches a call's first argument with: the file behind a
// descriptor (-y prints it as 3</path>), or a path as given; "" for
// descriptors of anything but a file or folder.
std::string FirstPath(const std::string& arguments) {
    static const std::regex kDescriptor(R"re(^\d+<([^>]*)>)re");
    static const std::regex kAtPath(R"re(^AT_FDCWD, "([^"]*)")re");
    static const std::regex kPath(R"re(^"([^"]*)")re");
    std::smatch match;
    std::string path;
    if (std::regex_search(arguments, match, kDescriptor) ||
        std::regex_search(arguments, match, kAtPath) ||
        std::regex_search(arguments, match, kPath)) {
        path = match[1];
    }
    const bool file = !path.empty() && path.find(":[") == std::string::npos &&
                      path.rfind("/dev/", 0) != 0 && path.rfind("/proc/", 0) != 0;
    return file ? path : "";
}

struct TracedCall {
    std::string pid, name, arguments, text;
};

// "PID name(arguments" with "<unfinished ...>" or " = result"; a call cut by
// another process's line resumes as "PID <... name resumed>".
std::vector<TracedCall> ReadCalls(const std::string& trace,
                                  std::map<std::string, std::string>* parent_of) {
    static const std::regex kCall(R"re(^(\d+) +(\w+)\((.*)$)re");
    static const std::regex kResumed(R"re(^(\d+) +<\.\.\. (\w+) resumed>.*\) += (\d+))re");
    static const std::regex kResult(R"re(\) += (\d+))re");
    std::vector<TracedCall> calls;
    std::stringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        std::string child;
        if (std::regex_search(line, match, kResumed)) {
            child = match[3];
        } else if (std::regex_search(line, match, kCall)) {
            calls.push_back({match[1], match[2], match[3], line.substr(match.position(2))});
            std::smatch result;
            if (std::regex_search(line, result, kResult)) child = result[1];
        } else {
            continue;
        }
        const std::string name = match[2];
        if (!child.empty() &&
            (name == "clone" || name == "clone3" || name == "fork" || name == "vfork")) {
            (*parent_of)[child] = match[1];
        }
    }
    return calls;
}

// What every traced run here prints of a call: the file behind each
// descriptor, strings long enough to tell the program's records apart, no signals.
std::vector<std::string> TraceOptions() {
    return {"-y", "-s", "256", "-e", "signal=none"};
}

bool IsWriteCall(const std::string& name) {
    return name == "write" || name == "pwrite64" || name == "writev";
}

// The text a write carries, as traced ("R:0:      " of pwrite64(8</tmp/update.progress>,
// "R:0:      ", 10, 0) = 10): the first quoted argument, escapes kept, with the
// time of an update-log line ("2026/12/14 16:18:09\tStart of the update...")
// left out, since it differs from run to run.
std::string WrittenText(const std::string& arguments) {
    static const std::regex kTime(R"re(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)re");
    const size_t open = arguments.find('"');
    if (open == std::string::npos) return "";
    size_t end = open + 1;
    while (end < arguments.size() && arguments[end] != '"') end += arguments[end] == '\\' ? 2 : 1;
    return std::regex_replace(arguments.substr(open + 1, end - open - 1), kTime, "TIME");
}

// Where the calls on one path in one process stand, in trace order (see
// DiskCall::anchor).
class PathPosition {
  public:
    void Add(const TracedCall& call) {
        if (IsWriteCall(call.name)) {
            anchor_ = WrittenText(call.arguments);
            anchor_nth_ = ++seen_[anchor_];
            after_.clear();
        }
        ++after_[call.name];
    }
    void Describe(DiskCall* call) const {
        call->anchor = anchor_;
        call->anchor_nth = anchor_nth_;
        call->after_anchor = after_.count(call->syscall) ? after_.at(call->syscall) : 0;
    }

  private:
    std::string anchor_;
    int anchor_nth_ = 0;
    std::map<std::string, int> seen_;
    std::map<std::string, int> after_;
};

bool SamePlace(const DiskCall& a, const DiskCall& b) {
    return a.anchor == b.anchor && a.anchor_nth == b.anchor_nth && a.after_anchor == b.after_anchor;
}

// In the trace of a run that followed every process, restricted to the call's
// path (-f -P): the count at which the call came in the program's own process
// (the first one, whose pid the namespace gave first), and the count at which
// a call of its kind there was failed; 0 for none.
struct Counts {
    int target = 0;
    int injected = 0;
};
Counts CountsInTrace(const DiskCall& call, const std::string& trace) {
    std::map<std::string, std::string> parent_of;
    const std::vector<TracedCall> traced = ReadCalls(trace, &parent_of);
    long root = -1;
    for (const TracedCall& line : traced) {
        if (root < 0 || std::stol(line.pid) < root) root = std::stol(line.pid);
    }
    Counts counts;
    PathPosition position;
    int nth = 0;
    for (const TracedCall& line : traced) {
        if (std::stol(line.pid) != root || FirstPath(line.arguments) != call.path) continue;
        if (line.name != call.syscall && !IsWriteCall(line.name)) continue;
        position.Add(line);
        if (line.name != call.syscall) continue;
        ++nth;
        DiskCall here = call;
        position.Describe(&here);
        if (SamePlace(here, call) && counts.target == 0) counts.target = nth;
        if (line.text.find("(INJECTED)") != std::string::npos && counts.injected == 0) {
            counts.injected = nth;
        }
    }
    return counts;
}

}  // namespace

std::string DiskCall::Name() const {
    return syscall + "#" + std::to_string(nth) + " " + path;
}

DiskCalls ListDiskCalls(Appliance& box, const std::vector<std::string>& args) {
    std::vector<std::string> options = TraceOptions();
    options.insert(options.end(),
                   {"-e", "trace=" + Join(kChanges) + ",execve,clone,clone3,fork,vfork"});
    RunTraced(box, /*follow_forks=*/true, options, args);

    // Who runs the program's own code: the process strace started, and the
    // children it forks that run no other program. A child may show up before
    // the call that made it returns in its parent.
    std::map<std::string, std::string> parent_of;
    const std::vector<TracedCall> traced =
        ReadCalls(ReadHostFile(box.HostPath(kTrace)), &parent_of);
    const std::string root = traced.empty() ? "" : traced.front().pid;
    std::set<std::string> other_program;
    for (const TracedCall& call : traced) {
        if (call.name == "execve" &&
            call.arguments.rfind(std::string("\"") + kUpdaterPath + "\"", 0) != 0) {
            other_program.insert(call.pid);
        }
    }
    auto runs_program = [&](std::string pid) {
        for (; pid != root; pid = parent_of[pid]) {
            if (other_program.count(pid) || !parent_of.count(pid)) return false;
        }
        return true;
    };

    // strace counts per process the calls of the system call that name the
    // path, or without a path every call of it.
    static const std::regex kRandomName(R"re(\.[A-Za-z0-9]{6}$)re");
    const std::set<std::string> changes(kChanges.begin(), kChanges.end());
    std::map<std::tuple<std::string, std::string, std::string>, int> counts;
    std::map<std::pair<std::string, std::string>, PathPosition> positions;
    std::vector<DiskCall> all;
    for (const TracedCall& call : traced) {
        if (!changes.count(call.name)) continue;
        const std::string path = FirstPath(call.arguments);
        const int in_process = ++counts[{call.pid, call.name, ""}];
        if (path.empty()) continue;
        const bool random_name = std::regex_search(path, kRandomName);
        const int nth = random_name ? in_process : ++counts[{call.pid, call.name, path}];
        DiskCall listed;
        listed.syscall = call.name;
        listed.path = path;
        listed.nth = nth;
        listed.random_name = random_name;
        listed.in_child = call.pid != root;
        listed.pid = call.pid;
        listed.line = call.text;
        all.push_back(listed);
        PathPosition& position = positions[{call.pid, path}];
        position.Add(call);
        position.Describe(&all.back());
    }
    DiskCalls listed;
    for (const DiskCall& call : all) {
        if (!runs_program(call.pid)) continue;
        bool alike = false;
        for (const auto& [key, count] : counts) {
            const auto& [pid, name, path] = key;
            if (pid == call.pid || name != call.syscall || count < call.nth) continue;
            // A call of the program's own process is failed in a run that
            // follows it alone; a child's in one that follows every process.
            const bool counted = call.random_name ? path.empty() && (call.in_child || pid == root)
                                                  : path == call.path;
            alike = alike || counted;
        }
        (alike ? listed.alike : listed.program).push_back(call);
        if (alike) listed.alike.back().alike = true;
    }
    return listed;
}

InjectedRun RunWithDiskError(Appliance& box, const std::vector<std::string>& args,
                             const DiskCall& call, const std::string& error) {
    std::vector<std::string> options = TraceOptions();
    options.insert(options.end(), {"-e", "inject=" + call.syscall + ":error=" + error +
                                             ":when=" + std::to_string(call.nth)});
    if (call.random_name) {
        options.insert(options.end(), {"-e", "trace=" + call.syscall});
    } else {
        options.insert(options.end(),
                       {"-P", call.path, "-e",
                        "trace=" + call.syscall + ",open,openat,creat,write,pwrite64,writev"});
    }
    InjectedRun run;
    run.result = RunTraced(box, /*follow_forks=*/!call.random_name || call.in_child, options, args);
    run.trace = ReadHostFile(box.HostPath(kTrace));
    JudgeInjection(call, &run);
    return run;
}

void JudgeInjection(const DiskCall& call, InjectedRun* run) {
    if (!call.random_name && !call.in_child && call.after_anchor != 0) {
        // A listed call of the program's own process is found by its place
        // among the writes on its path, not by its count alone.
        const Counts counts = CountsInTrace(call, run->trace);
        run->failed_one = counts.injected != 0;
        run->hit = counts.injected != 0 && counts.injected == counts.target;
        if (!run->hit && counts.target != 0 &&
            (counts.injected == 0 || counts.target < counts.injected)) {
            run->came_at = counts.target;  // it came, unfailed, at another count
        } else if (!run->hit && counts.injected != 0) {
            run->came_at = counts.injected + 1;  // a call before it failed: it comes later
        }
        return;
    }
    std::stringstream lines(run->trace);
    for (std::string line; std::getline(lines, line) && !run->hit;) {
        run->hit = line.find(" " + call.syscall + "(") != std::string::npos ||
                   line.rfind(call.syscall + "(", 0) == 0;
        run->hit = run->hit && line.find("(INJECTED)") != std::string::npos;
    }
    run->failed_one = run->hit;
}

RunResult RunWithInstantPauses(Appliance& box, const std::vector<std::string>& args) {
    RunOptions options;
    options.instant_pauses = true;
    return box.Run(args, options);
}

}  // namespace sandbox
