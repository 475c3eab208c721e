// Simple modal message boxes (SDL2). A failure to show one is ignored.
#pragma once

enum class MessageBoxIcon { Error, Warning, Information };

void ShowMessageBox(const char* title, const char* text, MessageBoxIcon icon);
