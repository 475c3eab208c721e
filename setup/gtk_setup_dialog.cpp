/*
 * Shows the setup dialog as a GTK window around a separate dialog state. Signal handlers pass each
 * event to the SetupDialog functions, whose returned action goes to Act, and ShowView copies the
 * resulting view into the widgets. RunSetupWindow pumps the main loop until Act marks the dialog
 * as ended, then joins the worker and only after that destroys the window. While a copy runs, a
 * timer refreshes the view, and the worker's result reaches the main loop through an idle source.
 * The handlers share one SetupWindow, which points to a state owned by the caller.
 */
#include "setup/gtk_setup_dialog.h"

#include "platform/log.h"

namespace {
// Sets every widget that depends on the view each time, so callers need not know what changed. It
// touches widgets and therefore belongs on the GTK thread. The bar is scaled to GTK's 0.0 to 1.0:
// half of kSetupBarRange gives 0.5.
void ShowView(SetupWindow* w) {
    const SetupDialogView& v = w->state->view;
    gtk_label_set_text(GTK_LABEL(w->intro), v.intro.c_str());
    gtk_label_set_text(GTK_LABEL(w->status), v.status.c_str());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->bar), static_cast<double>(v.bar) / kSetupBarRange);
    gtk_widget_set_sensitive(w->choose_image, v.choose_enabled);
    gtk_widget_set_sensitive(w->choose_folder, v.choose_enabled);
    gtk_widget_set_visible(w->start, v.start_visible);
    gtk_widget_set_sensitive(w->start, v.start_enabled);
    gtk_button_set_label(GTK_BUTTON(w->cancel), v.cancel_label.c_str());
}

// Any action but None ends the dialog, but only Finish also sets `started`, which RunSetupWindow
// returns. The shortcuts are made and their warning is shown before the window is hidden.
void Act(SetupWindow* w, SetupAction action) {
    if (action == SetupAction::Finish) {
        std::string warning = SetupDialogFinish(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w->desktop)),
                                                gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w->menu)));
        if (!warning.empty()) {
            // The warning goes in through "%s" because this argument is a printf format, and a
            // percent sign in the text would otherwise be taken as a conversion.
            GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                    GTK_BUTTONS_OK, "%s", warning.c_str());
            gtk_window_set_title(GTK_WINDOW(box), kProductTitle);
            gtk_dialog_run(GTK_DIALOG(box));
            gtk_widget_destroy(box);
        }
        w->started = true;
    }
    if (action != SetupAction::None) {
        // The window is only hidden here, since ShowView below still uses its widgets;
        // DestroySetupWindow removes them later.
        w->ended = true;
        gtk_widget_hide(w->window);
    }
    ShowView(w);
}

// Keeps repeating until OnWorkerDone or DestroySetupWindow removes the source.
gboolean OnTimer(gpointer data) {
    auto* w = static_cast<SetupWindow*>(data);
    SetupDialogTimer(*w->state);
    ShowView(w);
    return G_SOURCE_CONTINUE;
}

// Allocated when the worker reports its result and freed by OnWorkerDone, because an idle callback
// takes just one pointer.
struct WorkerResult {
    SetupWindow* window;
    bool ok;
};

// Runs once, in the main loop and not on the worker's thread, so it may touch widgets.
gboolean OnWorkerDone(gpointer data) {
    auto* result = static_cast<WorkerResult*>(data);
    SetupWindow* w = result->window;
    bool ok = result->ok;
    delete result;
    // The id is set to zero after removal because DestroySetupWindow tests the same field, and
    // GLib complains when a source is removed twice.
    if (w->timer) g_source_remove(w->timer);
    w->timer = 0;
    Act(w, SetupDialogWorkerDone(*w->state, ok));
    return G_SOURCE_REMOVE;
}

// Serves both choose buttons and tells them apart by the widget that was clicked. If the player
// cancels the chooser, no copy starts and the view stays as it was.
void OnChoose(GtkButton* button, gpointer data) {
    auto* w = static_cast<SetupWindow*>(data);
    if (!SetupDialogMayChoose(*w->state)) return;
    std::string path;
    if (!w->choose(GTK_WIDGET(button) == w->choose_folder, path)) return;
    // The worker reports back through the main loop; the window outlives it.
    w->state->post_done = [w](bool ok) { g_idle_add(OnWorkerDone, new WorkerResult{w, ok}); };
    // post_done must be set before this call, since the worker may finish at once. Even then
    // OnWorkerDone waits for the main loop, so the timer id below is stored before it is read.
    SetupDialogStartCopy(*w->state, path);
    w->timer = g_timeout_add(100, OnTimer, w);
    ShowView(w);
}

void OnStart(GtkButton*, gpointer data) {
    auto* w = static_cast<SetupWindow*>(data);
    Act(w, SetupDialogStartPressed(*w->state));
}

void OnCancel(GtkButton*, gpointer data) {
    auto* w = static_cast<SetupWindow*>(data);
    Act(w, SetupDialogCancelPressed(*w->state));
}

// Closing the window is put to the dialog state like a button press; when the answer is None, the
// window stays open.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<SetupWindow*>(data);
    Act(w, SetupDialogClosePressed(*w->state));
    return TRUE;  // the window goes when the dialog ends, not before
}

// The width limit makes the wrapping take effect: without it a label asks for room for its text on
// one line, and the window follows its content.
GtkWidget* WrappingLabel() {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 64);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    return label;
}
}  // namespace

// gtk_init_check returns false when there is no display, where gtk_init would end the program. The
// outcome is kept, so a failed attempt is not repeated: -1 is untried, 0 failed, 1 open.
bool OpenSetupDisplay() {
    static int opened = -1;
    if (opened < 0) opened = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return opened == 1;
}

// The patterns are case-sensitive, hence the letter pairs: "GAME.Iso" matches the first. The
// second is needed because "*.iso" wants the dot right before "iso".
GtkFileFilter* MakeDiscImageFilter() {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Xbox disc images (*.iso, *.xiso)");
    gtk_file_filter_add_pattern(filter, "*.[iI][sS][oO]");
    gtk_file_filter_add_pattern(filter, "*.[xX][iI][sS][oO]");
    return filter;
}

// Blocks until the player answers. `path` is written only when the result is true.
bool ChooseSetupSource(GtkWindow* owner, bool folder, std::string& path) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        folder ? "Choose the folder with the Tarnwick game files" : "Choose your Tarnwick disc image", owner,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    if (!chooser) return false;
    // Limits the choice to local files, because the installer needs a path that it can open.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!folder) {
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), MakeDiscImageFilter());
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    }
    bool chosen = false;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            path = name;
            chosen = true;
            // GTK hands over its own allocated copy of the name, which must be freed with g_free.
            g_free(name);
        }
    }
    // A native chooser is a plain GObject and not a widget, so it is released by its reference.
    g_object_unref(chooser);
    return chosen;
}

// GTK must be initialised before this call. The result is released with DestroySetupWindow, and
// `state` must live at least that long.
SetupWindow* CreateSetupWindow(SetupDialogState& state) {
    auto* w = new SetupWindow;
    w->state = &state;
    // The window does not exist yet; the lambda holds w and reads w->window only when it is
    // called.
    w->choose = [w](bool folder, std::string& path) { return ChooseSetupSource(GTK_WINDOW(w->window), folder, path); };

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), "Tarnwick Vavedi - setup");
    gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
    gtk_window_set_icon_name(GTK_WINDOW(w->window), "applications-games");
    g_signal_connect(w->window, "delete-event", G_CALLBACK(OnDelete), w);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    gtk_container_add(GTK_CONTAINER(w->window), box);

    w->intro = WrappingLabel();
    gtk_box_pack_start(GTK_BOX(box), w->intro, FALSE, FALSE, 0);

    GtkWidget* choose_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(choose_row), TRUE);
    w->choose_image = gtk_button_new_with_label("Choose disc image (.iso, .xiso)...");
    w->choose_folder = gtk_button_new_with_label("Choose folder with the game files...");
    gtk_box_pack_start(GTK_BOX(choose_row), w->choose_image, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(choose_row), w->choose_folder, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), choose_row, FALSE, FALSE, 0);
    g_signal_connect(w->choose_image, "clicked", G_CALLBACK(OnChoose), w);
    g_signal_connect(w->choose_folder, "clicked", G_CALLBACK(OnChoose), w);

    w->desktop = gtk_check_button_new_with_label("Make a shortcut on the desktop");
    w->menu = gtk_check_button_new_with_label("Add to the applications menu");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->desktop), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->menu), TRUE);
    gtk_box_pack_start(GTK_BOX(box), w->desktop, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), w->menu, FALSE, FALSE, 0);

    w->status = WrappingLabel();
    // Reserves 48 pixels of height, so a status text that grows by a line or so does not make the
    // window jump; -1 leaves the width free.
    gtk_widget_set_size_request(w->status, -1, 48);
    gtk_box_pack_start(GTK_BOX(box), w->status, FALSE, FALSE, 0);
    w->bar = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(box), w->bar, FALSE, FALSE, 0);

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 8);
    w->start = gtk_button_new_with_label("Start");
    w->cancel = gtk_button_new_with_label("Quit");
    gtk_container_add(GTK_CONTAINER(buttons), w->start);
    gtk_container_add(GTK_CONTAINER(buttons), w->cancel);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    g_signal_connect(w->start, "clicked", G_CALLBACK(OnStart), w);
    g_signal_connect(w->cancel, "clicked", G_CALLBACK(OnCancel), w);
    gtk_widget_set_can_default(w->start, TRUE);

    // Makes every child visible, Start included, so ShowView has to come later to hide Start again
    // when the view says so.
    gtk_widget_show_all(w->window);
    gtk_widget_grab_default(w->start);
    ShowView(w);
    return w;
}

void PumpSetupWindow(bool wait) { gtk_main_iteration_do(wait ? TRUE : FALSE); }

// The timer goes first, because OnTimer would otherwise be called with a freed pointer.
void DestroySetupWindow(SetupWindow* w) {
    if (w->timer) g_source_remove(w->timer);
    gtk_widget_destroy(w->window);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    delete w;
}

bool SetupWindowCanOpen() { return OpenSetupDisplay(); }

bool RunSetupWindow(const std::string& problem, bool files_valid) {
    if (!OpenSetupDisplay()) {
        LogLine("setup: the window could not be opened: no display could be reached");
        return false;
    }
    SetupDialogState state;
    SetupDialogInit(state, problem, files_valid);
    SetupWindow* w = CreateSetupWindow(state);
    while (!w->ended) PumpSetupWindow(true);
    // The worker's callback holds w, and the state is a local here, so the thread must have ended
    // before either goes away.
    SetupDialogJoin(state);
    bool started = w->started;
    DestroySetupWindow(w);
    return started;
}
