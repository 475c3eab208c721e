// Guest text (single-byte, the console's Western code page, Windows-1252) to and
// from host text (UTF-8, as Linux file names are).
#pragma once
#include <string>

std::string GuestTextToHost(const std::string& guest);
// Characters the guest's code page cannot show become '?'; so do bytes that are not UTF-8.
std::string HostTextToGuest(const std::string& host);
