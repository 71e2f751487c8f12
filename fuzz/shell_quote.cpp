// Shell quoting, as a property: a word quoted for /bin/sh is read back by the
// shell as that word, and nothing else runs.
// Input: a selector byte and up to three words, separated by NUL bytes (a
// word handed to the shell is a C string). Every quoted word and every
// command line built from the program's templates is read with a small
// in-process reader of the POSIX quoting rules that accepts only what cannot
// expand, run or redirect elsewhere: unquoted characters of the plain set,
// single-quoted text, double-quoted text without "$", "`" or "\", a
// backslash before a character, blanks between words and the ">" and ">>"
// of the templates. One input in kRealShellEvery also goes through the real
// /bin/sh ("printf %s WORD WORD", run only after the reader has accepted the
// line) to keep the reader honest. No namespace needed.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/proc/shell_quote.h"

namespace {

constexpr unsigned kRealShellEvery = 32;
constexpr size_t kLineLimit = 1024;

// Templates of the program's command lines, with their words in place.
constexpr const char* kTemplates[] = {
    "/bin/grep -i %s %s >> %s", "/bin/cp -f \"%s\" \"%s\"",
    "/usr/bin/xz -cd %s > %s",  "/bin/mv -f %s/hda1.tgz %s/VelkUpgrade.tar.gz",
    "/bin/rm -f %s/%s",         "/bin/umount -R %s",
};

struct Token {
    std::string text;
    bool redirection = false;
    bool operator==(const Token&) const = default;
};

bool IsPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

// Reads line into words; false for anything the reader does not accept.
bool ReadLine(std::string_view line, std::vector<Token>& tokens) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '>') {
            bool append = i + 1 < line.size() && line[i + 1] == '>';
            tokens.push_back({append ? ">>" : ">", true});
            i += append ? 2 : 1;
            continue;
        }
        Token word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '>') {
            c = line[i];
            if (IsPlain(c)) {
                word.text += c;
                ++i;
            } else if (c == '\'') {
                size_t close = line.find('\'', i + 1);
                if (close == std::string_view::npos) return false;
                word.text += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == '"') {
                size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos) return false;
                std::string_view inside = line.substr(i + 1, close - i - 1);
                if (inside.find_first_of("$`\\") != std::string_view::npos) return false;
                word.text += inside;
                i = close + 1;
            } else if (c == '\\' && i + 1 < line.size() && line[i + 1] != '\n') {
                word.text += line[i + 1];
                i += 2;
            } else {
                return false;
            }
        }
        tokens.push_back(word);
    }
    return true;
}

// The words the template gives with words in place of its conversions.
std::vector<Token> Expected(std::string_view tmpl, const std::vector<std::string>& words) {
    std::vector<Token> tokens;
    size_t next = 0;
    size_t start = 0;
    while (start < tmpl.size()) {
        size_t end = tmpl.find(' ', start);
        std::string_view piece =
            tmpl.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? tmpl.size() : end + 1;
        Token token{"", piece == ">" || piece == ">>"};
        for (size_t i = 0; i < piece.size(); ++i) {
            if (piece.compare(i, 2, "%s") == 0) {
                token.text += words[next++];
                ++i;
            } else if (piece[i] != '"') {
                token.text += piece[i];
            }
        }
        tokens.push_back(token);
    }
    return tokens;
}

// What the real shell prints for "printf %s" and the quoted words.
std::string RealShellPrints(const std::string& quoted_words) {
    int out[2];
    fuzz::Check(pipe(out) == 0, "pipe");
    std::string command = "printf %s " + quoted_words;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // libFuzzer's timer signal interrupts calls that block: they are retried.
    std::string printed;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) != 0;) {
        if (n > 0) printed.append(buf, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fuzz::Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the shell runs the line", command);
    return printed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> in = fuzz::SplitAtNul(data, size, 4);
    std::vector<std::string> words(in.begin() + 1, in.end());
    for (std::string& word : words) word = word.c_str();

    std::string quoted_words;
    for (const std::string& word : words) {
        std::string quoted = ShellQuote(word);
        std::vector<Token> tokens;
        fuzz::Check(ReadLine(quoted, tokens) && tokens == std::vector<Token>{{word, false}},
                    "a quoted word reads back as the word", quoted);
        quoted_words += quoted + " ";
    }

    const char* tmpl = kTemplates[in[0].empty() ? 0 : in[0][0] % std::size(kTemplates)];
    std::string line = ShellCommandLine(kLineLimit, tmpl, {words[0], words[1], words[2]});
    if (!line.empty()) {
        fuzz::Check(line.size() < kLineLimit, "a line fits its limit");
        std::vector<Token> tokens;
        fuzz::Check(ReadLine(line, tokens) && tokens == Expected(tmpl, words),
                    "a command line reads as the template's words", line);
    }

    static unsigned inputs = 0;
    if (inputs++ % kRealShellEvery == 0) {
        std::string printed = RealShellPrints(quoted_words);
        fuzz::Check(printed == words[0] + words[1] + words[2],
                    "the real shell reads the quoted words back", printed);
    }
    return 0;
}
