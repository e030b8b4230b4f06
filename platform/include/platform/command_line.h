// Windows-style command lines: one text that the started program splits into its arguments.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits a command line the way CommandLineToArgvW does.
//
// The first argument names the program: when it starts with a quotation mark it runs to the next
// quotation mark (backslashes are plain characters there, and whatever follows the closing mark
// starts the next argument); otherwise it runs to the first blank or tab. A line that starts
// with a blank therefore has an empty first argument.
//
// The other arguments are separated by blanks and tabs outside quotation marks. A quotation mark
// opens or closes a quoted part; inside one, two quotation marks in a row give one literal mark
// and close the part. Backslashes are literal unless a quotation mark follows them: then 2n
// backslashes give n and the mark acts as above, and 2n+1 backslashes give n and a literal mark.
//
// An empty line gives no arguments (CommandLineToArgvW would answer the calling program's path).
std::vector<std::wstring> CommandLineToArgv(const std::wstring& commandLine);

// The command line that CommandLineToArgv splits back into exactly these arguments: the program
// name in quotation marks, the others quoted when they are empty or hold blanks, tabs or marks.
// False when there are no arguments or the program name holds a quotation mark, which its rule
// cannot carry.
bool BuildCommandLine(const std::vector<std::wstring>& arguments, std::wstring* commandLine);

}  // namespace platform
