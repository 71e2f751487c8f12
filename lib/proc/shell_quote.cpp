/*
 * Builds /bin/sh command text from a template and caller words. ShellQuote leaves words of plain
 * characters as they are and single-quotes all others. ShellCommandLine puts each quoted word in
 * place of the template's next "%s", and refuses a line that reaches the byte limit.
 */
#include "lib/proc/shell_quote.h"

#include "lib/log.h"

namespace {

constexpr char kLogTag[] = "shell_command_line";

bool IsPlainShellChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '@':
        case '%':
        case '+':
        case '=':
        case ':':
        case ',':
        case '.':
        case '/':
        case '_':
        case '-':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string ShellQuote(std::string_view word) {
    // An empty word is never plain, so it becomes '' and still counts as one argument.
    bool plain = !word.empty();
    for (char c : word) plain = plain && IsPlainShellChar(c);
    if (plain) return std::string(word);

    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // A single quote closes the quoting, adds an escaped quote and reopens it: it's
            // becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string ShellCommandLine(size_t limit, std::string_view tmpl,
                             std::initializer_list<std::string_view> words) {
    std::string line;
    auto word = words.begin();
    for (size_t i = 0; i < tmpl.size(); ++i) {
        // The double-quoted form is tested first, because at a '"' the plain form cannot match.
        // Once the words run out, any further "%s" is copied literally.
        bool quoted = tmpl.compare(i, 4, "\"%s\"") == 0;
        bool plain = tmpl.compare(i, 2, "%s") == 0;
        if ((quoted || plain) && word != words.end()) {
            std::string text = ShellQuote(*word);
            // Only an unchanged, plain word keeps the template's double quotes. With the template
            // "cp \"%s\" %s" and the words "a b" and "x", the line is cp 'a b' x.
            const bool keeps_quotes = quoted && text == *word;
            if (keeps_quotes) line += '"';
            line += text;
            if (keeps_quotes) line += '"';
            ++word;
            i += quoted ? 3 : 1;
        } else {
            line += tmpl[i];
        }
    }
    // The strict less-than leaves room for the NUL: with a limit of 10, a 9-byte line passes and a
    // 10-byte line is refused.
    if (line.size() < limit) return line;
    // The template names the command; the words may be anything, so they stay out.
    VLOG_ERR("command line of %zu bytes refused, the limit is %zu: [%.*s]", line.size() + 1, limit,
             static_cast<int>(tmpl.size()), tmpl.data());
    return {};
}
