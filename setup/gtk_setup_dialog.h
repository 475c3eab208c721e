// The setup window drawn with GTK 3: the widgets and the native file choosers. Its
// behaviour lives in setup/setup_dialog.h; this view shows it and forwards events.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "setup/setup_dialog.h"

struct SetupWindow {
    SetupDialogState* state = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* intro = nullptr;
    GtkWidget* choose_image = nullptr;
    GtkWidget* choose_folder = nullptr;
    GtkWidget* desktop = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* start = nullptr;
    GtkWidget* cancel = nullptr;
    guint timer = 0;
    bool ended = false;
    bool started = false;  // ended with Start
    // Asks the player for a source (folder or disc image); false when cancelled.
    std::function<bool(bool folder, std::string& path)> choose;
};

// Connects to the display once per process; false when there is none.
bool OpenSetupDisplay();
SetupWindow* CreateSetupWindow(SetupDialogState& state);
// Runs one pass of the main loop (waiting for an event when `wait`).
void PumpSetupWindow(bool wait);
void DestroySetupWindow(SetupWindow* window);
// The native file chooser in folder or disc-image mode.
bool ChooseSetupSource(GtkWindow* owner, bool folder, std::string& path);
// "Xbox disc images (*.iso, *.xiso)", either letter case (a floating reference).
GtkFileFilter* MakeDiscImageFilter();
