/*
 * Quotes one word for /bin/sh: a word made only of plain characters stays as it is, and any other
 * word is wrapped in single quotes.
 */
#include "lib/shell_quote.h"

namespace {

bool IsPlainShellChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '@': case '%': case '+': case '=': case ':': case ',':
        case '.': case '/': case '_': case '-':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string ShellQuote(std::string_view word) {
    // An empty word is not plain and gives ''.
    bool plain = !word.empty();
    for (char c : word) plain = plain && IsPlainShellChar(c);
    if (plain) return std::string(word);

    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // Each quote closes, escapes and reopens: a'b becomes 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}
