/*
 * Asks GLib for the user's desktop and data folders and turns a null answer into an empty string.
 */
#include "platform/desktop_folders.h"

#include <glib.h>

std::string DesktopFolder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    return folder ? folder : "";
}

std::string ApplicationsFolder() {
    const char* data = g_get_user_data_dir();
    if (!data || !*data) return {};
    return std::string(data) + "/applications";
}
