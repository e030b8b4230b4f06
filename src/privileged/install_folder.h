// What root accepts as an installation folder: text the setup's quoted /DIR switch can carry, and
// a path that no user but the one installing (or root) can change under it.
#pragma once

#include <sys/types.h>

#include <string>

// Empty when every character of the folder can stand inside the setup's /DIR="..." switch;
// otherwise the log line that names the first one that cannot (a quotation mark or a control
// character would end or bend the switch, and Windows forbids them in paths too).
std::string FolderCharacterProblem(const std::wstring& folder);

// Every existing entry on the installation folder's path, as written and as links resolve, must
// belong to root or to owner and be writable by no one else - a sticky folder such as /tmp only
// above an entry of root's or owner's, never as the folder itself - so that no other user can
// swap the programs root installs (a service of the product runs as root). Missing folders are
// made root's, mode 0755. False with the reason in *why.
bool MakeRootOnlyFolder(const std::wstring& folder, std::string* why, uid_t owner = 0);
