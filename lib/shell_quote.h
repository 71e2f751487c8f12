#pragma once

#include <string>
#include <string_view>

// Quotes one word for /bin/sh. Words made only of A-Za-z0-9@%+=:,./_- stand as
// they are, so ordinary paths give the usual command text; anything else is
// wrapped in single quotes, so that a hostile name cannot change the command.
std::string ShellQuote(std::string_view word);
