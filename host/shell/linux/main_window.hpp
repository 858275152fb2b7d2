#pragma once
// Linux-only access to the main window for platform facilities (a dialog's
// parent window). Main thread only; null before the window exists.
#include <gtk/gtk.h>

namespace storyreel::shell::gtk {

GtkWindow* main_window();

}  // namespace storyreel::shell::gtk
