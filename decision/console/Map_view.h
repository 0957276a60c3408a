#pragma once
/// The live map of the decision window and the state lines beside the
/// verdict rows.
///
/// Two parts:
///
/// - `Picture`, pure: what the bus and the program told of the mission
///   (positions, events, and each aircraft's record of Tasks_status: its
///   flight and verdict state, plan and order under way; the planner's
///   progress) turned into a scene of the drawing module
///   (draw/Painter.h) and into the lines of text shown beside the rows.
///   No toolkit, no bus, no clock: times are given by the caller.
/// - `Window_map`, the glue: a GTK+ 2 drawing area beside the rows that
///   paints the picture, the state labels, the bus bindings that feed it,
///   and the timer that reads the program's state and redraws.
///
/// Threads. Everything here runs in the main thread (GTK's main loop, which
/// also runs the bus); plans are read from the status under planning_lock.

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decision/solver/Model.h"
#include "decision/planning/Tasks_planning.h"
#include "decision/fleet/Tasks_status.h"
#include "draw/Painter.h"
#include "draw/View.h"
#include "ivy/Bus.h"
#include "message/MessageClass.h"
#include "mission/Mission.h"
#include "mission/Plan_messages.h"

namespace Map_view {

/// Points of an aircraft's track the map keeps (300: 30 s at 10 Hz); older
/// ones go.
inline constexpr std::size_t track_points = 300;
/// The smallest move that grows a track, metres (1).
inline constexpr double track_step = 1.0;
/// An outcome repeating the aircraft's previous one within this distance is
/// counted on its marker, metres (150).
inline constexpr double merge_distance = 150.0;

/// What the program knows of one aircraft at a refresh: from its record
/// of Tasks_status.
struct Aircraft_facts {
    Tasks_status::Flight_state flight = Tasks_status::Flight_state::on_ground;
    Tasks_status::Verdict verdict = Tasks_status::Verdict::available;
    std::optional<Tasks_status::action> current;  ///< the order it flies now
    std::vector<Tasks_status::action> plan;       ///< its latest plan (empty while not available)
};

/// What the program knows at a refresh, in mission order.
struct Facts {
    std::vector<Aircraft_facts> aircraft;
    /// The goals not yet served (Tasks_status::current_goals).
    std::vector<Mission::goal> pending;
    /// The planner's latest run (Tasks_planning::Planner::last_run); its
    /// times on the clock of the seconds given to planner_line.
    Tasks_planning::Run_report run;
};

class Picture {
public:
    /// The mission's waypoints, goals and aircraft.
    explicit Picture(const Mission::mission& m);

    /// A FLIGHT_PARAM: the aircraft's position (local frame) and course
    /// (degrees clockwise from north). Every aircraft of that id moves. An
    /// id of no mission aircraft changes nothing; returns whether one moved.
    bool position(const std::string& id, Draw::point at, double course_deg);
    /// An EVENT: SUCCESS, TIMEOUT and LANDED are outcomes placed at the
    /// aircraft's last position (counted on its previous one when it is the
    /// same event within merge_distance); a TIMEOUT also marks the goal of
    /// the order the aircraft flew as timed out (until it is served or flown
    /// again). Other events and unknown ids change nothing, nor does an
    /// event before any position of the aircraft.
    void event(const std::string& id, const std::string& event);
    /// The program's state, as read now.
    void refresh(const Facts& facts);

    /// Whether the scene changed since the last call; the scene is brought
    /// up to date here (reports come far more often than redraws).
    bool take_changed();
    /// The scene as of the last take_changed: goals with their states, the
    /// aircraft with their tracks and their routes (the order under way,
    /// then the actions of the plan still to serve, in plan order), the
    /// outcomes.
    const Draw::scene& scene() const { return scene_; }

    /// The line beside the row of aircraft i (mission order): flight state,
    /// verdict state (Tasks_status::name_of), goals left in its plan; task
    /// (shown on two lines, at the "; "):
    ///     "flying, available, 2 goals left; task EIGHT x=320 y=450 z=60"
    ///     "on ground, failed, 0 goals left; no task"
    std::string aircraft_line(std::size_t i) const;
    /// The planner's line:
    ///     "planner: solving, best longest route 812.3 s, not proved, 1.2 s since start"
    ///     "planner: finished, best longest route 812.3 s, proved, run took 0.4 s"
    ///     "planner: not started"
    /// all of it as the planning thread recorded its latest run
    /// (Facts::run): the longest route of its best solution so far
    /// (Run_report::best_longest_route; "-" before its first solution),
    /// "proved" only for a run whose solver proved the optimum (one that
    /// reached the time limit, was restarted, ended or failed is "not
    /// proved"), the time since the run started (at `seconds`) while it
    /// runs, and how long it took once it has ended.
    std::string planner_line(double seconds) const;

private:
    struct Aircraft {
        std::string id;
        Aircraft_facts facts;
        std::deque<Draw::point> track;
        std::optional<Draw::point> at;
        double course = 0.0;
        std::optional<std::size_t> last_goal;  ///< of the order flown at the last refresh
    };

    void rebuild_scene();
    std::optional<std::size_t> goal_index(const Mission::goal& g) const;
    void place_outcome(const std::string& id, const std::string& event, Draw::point at);

    std::vector<Mission::goal> goals_;
    std::vector<Aircraft> aircraft_;
    std::vector<bool> served_, timed_out_;
    std::vector<Draw::outcome_mark> outcomes_;
    Draw::scene scene_;
    bool changed_ = true;

    Tasks_planning::Run_report run_;
};

/// The keys of the map (once it has the focus): "f" fits the whole mission
/// in the map, "l" hides or shows the legend.
inline constexpr guint fit_key = GDK_KEY_f;
inline constexpr guint legend_key = GDK_KEY_l;
/// How often the map looks for changes and redraws when there are some,
/// milliseconds (66: at most 15 redraws a second).
inline constexpr guint refresh_milliseconds = 66;
/// Zoom factor of one wheel step (1.25).
inline constexpr double wheel_zoom = 1.25;
/// The map's size at start, pixels (560 x 560).
inline constexpr int initial_width = 560, initial_height = 560;

/// The map and the state lines in the window of Decision_gtk::add_rows,
/// fed from the bus and the program's state. Must outlive the main loop's
/// use of the window (it owns the widgets' callbacks' data).
class Window_map {
public:
    /// Puts the map to the right of the rows (in the window's horizontal
    /// box), a state label at the end of each row and the planner's label
    /// under the rows, keeps Tab moving through the rows only (the map takes
    /// the focus when clicked), binds FLIGHT_PARAM of the class "ground"
    /// and EVENT of the class "PLAN" from any sender (the tracks and the
    /// outcomes; the rest comes from the status' records), and starts the
    /// refresh timer. `window` is the window after Decision_gtk::add_rows;
    /// status and planner must outlive this object.
    /// Every change of a state line is also traced under the debug letter
    /// 'S' (lib/log/Debug.h) as "screen: <line>".
    Window_map(GtkWidget* window, const Mission::mission& mission, Tasks_status::Status& status,
               Tasks_planning::Planner& planner, ivy::Bus& bus);
    ~Window_map();
    Window_map(const Window_map&) = delete;
    Window_map& operator=(const Window_map&) = delete;

    /// The drawing area (for tests).
    GtkWidget* area() const { return area_; }

private:
    static gboolean on_expose(GtkWidget*, GdkEventExpose*, gpointer);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean on_tick(gpointer);
    void tick();
    void paint();
    void fit();
    /// Where the legend of this width begins, pixels from the map's left edge.
    double legend_left(double legend_width) const;
    /// The clock of the planner's runs: steady_clock's time_since_epoch, seconds.
    static double now();
    void show_line(GtkWidget* label, std::string& shown, const std::string& line);

    Picture picture_;
    Tasks_status::Status& status_;
    Tasks_planning::Planner& planner_;
    Vexo::MessageClass ground_, plan_;
    std::vector<std::string> ids_;

    GtkWidget* area_ = nullptr;
    std::vector<GtkWidget*> row_labels_;
    GtkWidget* planner_label_ = nullptr;
    std::vector<std::string> shown_lines_;
    std::string shown_planner_;

    Draw::View view_{initial_width, initial_height};
    bool fitted_ = false;
    bool legend_shown_ = true;
    bool dragging_ = false;
    double drag_x_ = 0, drag_y_ = 0;
    cairo_surface_t* canvas_ = nullptr;  ///< the map drawn off screen, then laid on the window at once
    guint timer_ = 0;
};

}  // namespace Map_view
