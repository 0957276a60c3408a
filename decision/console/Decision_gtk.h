#pragma once
/// The operator console of the decision program: its window and one row
/// of verdict buttons per aircraft. The program's start-up, which calls
/// these in its order, is decision/main.cpp.
///
/// One window titled "VYX", one row per aircraft of the mission: the label
/// "UAV <id>" and three image buttons that send the operator's verdict on
/// that aircraft on the bus, as a message of the class "vyx" from the
/// sender "vyx" whose only given field is "ac_id":
///
///     yes.png -> VALID     no.png -> FAIL     stop.png -> LOST
///
/// The icons are read from src_dir/sw/planning, the mission from
/// home_dir/conf/missions (lib/env).
///
/// Threads. Everything here runs in the main thread, inside GTK's main
/// loop, which is GLib's default main context: the bus agent runs in that
/// same loop, so click callbacks and bus handlers never run at once.
///
/// No handler is attached to the window's closing: closing it removes the
/// window while the program, its bus connection and planning keep running.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "message/MessageClass.h"
#include "mission/Mission.h"

namespace Decision_gtk {

/// The message class of the console, "vyx".
inline constexpr const char* class_name = "vyx";
/// The application name on the bus, "vyx".
inline constexpr const char* application_name = "vyx";
/// The ready message sent to each peer, "READY".
inline constexpr const char* ready_message = "READY";
/// The sender name of every message sent, "vyx".
inline constexpr const char* sender_name = "vyx";
/// The window title, "VYX".
inline constexpr const char* window_title = "VYX";
/// The label of a row is this followed by the aircraft id.
inline constexpr const char* row_label_prefix = "UAV ";
/// The field that carries the aircraft id, "ac_id".
inline constexpr const char* ac_id_field = "ac_id";

/// One verdict button: its icon file, the message it sends, and its
/// tooltip, which says what the verdict tells the program.
struct Verdict_button {
    const char* icon;
    const char* message;
    const char* tooltip;
};
/// The buttons of a row, in order.
inline constexpr Verdict_button verdict_buttons[] = {
    {"yes.png", "VALID", "VALID: the aircraft is fit again"},
    {"no.png", "FAIL", "FAIL: the aircraft is unfit: it lands, its goals go to the others"},
    {"stop.png", "LOST", "LOST: the aircraft is lost: its goals go to the others"},
};

/// "UAV " followed by the id.
std::string label_of(std::string_view ac_id);
/// src_dir/sw/planning/ICON (the icon name appended after a "/" whatever
/// it begins with). Raises nothing.
std::string icon_path(std::string_view icon);
/// home_dir/conf/missions/FILE: the file name is appended after a "/"
/// even when it begins with "/", so it is always looked up inside the
/// missions directory. Raises what Env::home_dir raises.
std::string mission_path(std::string_view mission_file);

/// Places a new widget into its parent (gtk_box_pack_start, ...).
using Pack = std::function<void(GtkWidget*)>;
/// A click on a button; main thread.
using Click = std::function<void()>;
/// Told of each verdict given with a button, after its message is sent:
/// (aircraft id, message name); main thread.
using Verdict_hook = std::function<void(const std::string& ac_id, const std::string& message)>;

/// The console's operations. Holds the message class by reference; the
/// buttons it makes hold only their aircraft id (and refer to the console,
/// which must outlive them).
class Console {
public:
    explicit Console(Vexo::MessageClass& vyx, Verdict_hook on_verdict = {});

    /// Sends the message `name` of the class with sender "vyx" and the one
    /// value ("ac_id", String ac_id); the other fields at their defaults.
    /// Raises what MessageClass::message_send raises (Unknown_msg_name for
    /// a message the class lacks); nothing is sent then.
    void message_send(const std::string& ac_id, const std::string& name) const;

    /// A new button placed with `pack`, showing the image of the icon file
    /// src_dir/sw/planning/ICON, that calls on_click when clicked. An error
    /// that escapes on_click is written on standard error as "decision:
    /// <kind>: <text>" (it cannot cross the toolkit's C code) and the
    /// program goes on. Raises errors::Failure with the image loader's
    /// message when the icon cannot be loaded (the button is then already
    /// placed).
    GtkWidget* button(std::string_view icon, Click on_click, const Pack& pack) const;

    /// A new horizontal row placed with `pack`: the label "UAV <id>", then
    /// the buttons of verdict_buttons in order, each with its tooltip,
    /// sending its message for ac_id and then telling on_verdict. Raises
    /// what button raises.
    GtkWidget* ac_buttons(const std::string& ac_id, const Pack& pack) const;

private:
    Vexo::MessageClass* vyx_;
    Verdict_hook on_verdict_;
};

/// The toolkit's display could not be opened ("Gtk").
class No_display : public errors::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "Gtk"; }
};

/// The main window, not shown yet: initialises the toolkit with the
/// command line (which may take its own options out of it) and makes a
/// toplevel window with every toolkit default. Raises No_display "cannot
/// open display: <name>" (or "(DISPLAY is not set)") when there is no
/// display.
GtkWidget* new_window(int& argc, char**& argv);

/// The widgets of the window that the map and the state lines join.
struct Rows {
    GtkWidget* hbox = nullptr;      ///< the window's one child: the rows' column, then what joins it
    GtkWidget* column = nullptr;    ///< the left column: the scrolled rows, then what joins them
    GtkWidget* scrolled = nullptr;  ///< the rows' scrolled window
    GtkWidget* box = nullptr;       ///< the rows, one per aircraft, inside `scrolled`
    /// The rows' labels and the parts that join them share a width, so
    /// that the rows' buttons stand in one grid whatever the ids.
    GtkSizeGroup* labels = nullptr;
};

/// Most of the screen the window takes, pixels: it fits a screen of 1280 x
/// 900 whatever the fleet.
inline constexpr int largest_width = 1280, largest_height = 900;

/// Puts a horizontal box into the window, a vertical column into it, and
/// into the column a scrolled window (scrolling up and down only) holding
/// one row per aircraft of the mission, in mission order
/// (Console::ac_buttons); the rows' labels share one width. Tab and the
/// arrow keys going through the buttons scroll the rows to the one that
/// takes the focus. Raises what ac_buttons raises.
Rows add_rows(GtkWidget* window, const Console& console, const Mission::mission& mission);

/// The window's size at start: the screen's less a margin, at most
/// largest_width x largest_height, and no taller than what it holds wants.
void fit_to_screen(GtkWidget* window, const Rows& rows);

/// Sets the title "VYX" and shows the window with everything in it.
void show(GtkWidget* window);

}  // namespace Decision_gtk
