// Native file choosers on GTK's thread. Each answers once through `done`: the chosen
// paths, or nothing when the user cancelled or closed the chooser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "desktop/desktop_shell.hpp"
#include "desktop/gtk_thread.hpp"

namespace vorpex::desktop {

using OpenAnswer = std::optional<std::vector<std::string>>;
using SaveAnswer = std::optional<std::string>;

void choose_to_open(GtkWindow* parent, const OpenDialogRequest& request, Done<OpenAnswer> done);
void choose_to_save(GtkWindow* parent, const SaveDialogRequest& request, Done<SaveAnswer> done);

}  // namespace vorpex::desktop
