#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Quotes one word for /bin/sh. Words made only of A-Za-z0-9@%+=:,./_- stand as
// they are, so ordinary paths give the usual command text; anything else is
// wrapped in single quotes, so that a hostile name cannot change the command.
[[nodiscard]] std::string ShellQuote(std::string_view word);

// Fills a command template whose only conversions are "%s": each takes the next
// word, quoted with ShellQuote. A template may already enclose a conversion in
// double quotes ("\"%s\""): a plain word stays inside them, any other word
// replaces them with its single quotes. A line that would not fit in limit
// bytes (NUL included) gives "", so a cut command is never run; the refusal is
// logged here, once, with the template (never the words).
[[nodiscard]] std::string ShellCommandLine(size_t limit, std::string_view tmpl,
                                           std::initializer_list<std::string_view> words);
