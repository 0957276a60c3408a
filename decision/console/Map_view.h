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
///   paints the picture, the state labels, the log pane under the map, and
///   the timer that reads the program's state and redraws. It binds
///   nothing on the bus: the executive decodes each report once and hands
///   it on (decision/main.cpp).
///
/// Threads. Everything here runs in the main thread (GTK's main loop, which
/// also runs the bus); plans are read from the status under planning_lock.

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decision/console/Decision_gtk.h"
#include "decision/console/Mission_log.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/planning/Tasks_planning.h"
#include "decision/solver/Model.h"
#include "draw/Painter.h"
#include "draw/View.h"
#include "mission/Mission.h"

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
    /// What its telemetry tells (Tasks_status::seen_of).
    Tasks_status::Seen seen = Tasks_status::Seen::not_heard;
    Tasks_status::Verdict verdict = Tasks_status::Verdict::available;
    std::optional<Tasks_status::action> current;  ///< the order it flies now
    std::vector<Tasks_status::action> plan;       ///< its latest plan as stored (empty while not available)
    std::optional<Tasks_status::Report> report;   ///< its last report
    double silent_seconds = 0.0;                  ///< since its last report, while silent
    std::optional<double> task_seconds_left;      ///< Tasks_status::Record::task_seconds_left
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
    /// then the actions of the plan still to serve, in the order they will
    /// be flown: Tasks_status::walk_order), a silent aircraft's arrow
    /// hollow, the outcomes.
    const Draw::scene& scene() const { return scene_; }

    /// The line beside the row of aircraft i (mission order): what its
    /// telemetry tells (Tasks_status::Seen; "silent for N s" with the whole
    /// seconds since its last report), its verdict, the goals left in its
    /// plan; the altitude and ground speed of its last report, if any;
    /// its task as the order and the goal's name
    /// (Tasks_status::name_of_goal) with the whole seconds left of it,
    /// when known. Each part at a "; " is shown on a line of its own:
    ///     "flying, available, 2 goals left; 60 m, 15.0 m/s; EIGHT at tower, 42 s left"
    ///     "silent for 4 s, available, 2 goals left; 60 m, 15.0 m/s; EIGHT at tower, 42 s left"
    ///     "not heard, available, 1 goal left; no task"
    std::string aircraft_line(std::size_t i) const;
    /// The task part of the line: "EIGHT at tower, 42 s left", "no task".
    static std::string task_text(const Aircraft_facts& f);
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
/// The smallest size of the map, pixels (320 x 240): the window fits the
/// screen, the map takes the room the rows leave.
inline constexpr int smallest_width = 320, smallest_height = 240;
/// The log pane's height at start, pixels (130).
inline constexpr int log_pane_height = 130;
/// Lines the log pane keeps; older ones go (5000).
inline constexpr int log_pane_lines = 5000;
/// The log's tag of the console's own lines, "console".
inline constexpr const char* log_tag = "console";

/// "<id> silent: no report for 3.0 s", "<id> heard again".
std::string silence_line(const Tasks_status::Silence_change& c);
/// "planning run <n> done: longest route 812.3 s, proved" ("not proved",
/// "-" for no route), "planning run <n> failed"; nullopt for a run that
/// runs, was restarted or ended (the next one tells).
std::optional<std::string> run_line(const Tasks_planning::Run_report& run);

/// The map, the state lines and the log pane in the window of
/// Decision_gtk::add_rows, fed from the program's state and the reports
/// the executive has decoded. Must outlive the main loop's use of the
/// window (it owns the widgets' callbacks' data).
class Window_map {
public:
    /// Puts a state label at the end of each row, the status line under
    /// the rows, and to their right the map above the log pane; keeps Tab
    /// moving through the rows only (the map takes the focus when
    /// clicked), and starts the refresh timer, which each time watches the
    /// aircraft's silence (Status::watch_silence, a log line for each
    /// change), reads the records, shows the lines and the log's new
    /// lines, and redraws the map when it changed. The status line is the
    /// planner's line, and "mission over: <n> of <m> goals served" once
    /// mission_over() says so. status, planner and log must outlive this
    /// object. Every change of a state line is also traced under the debug
    /// letter 'S' (lib/log/Debug.h) as "screen: <line>", every line the
    /// log pane shows as "pane: <line>", and each fit of the view as "map:
    /// fitted <width>x<height> scale <pixels per metre> centre <x> <y>".
    Window_map(const Decision_gtk::Rows& rows, const Mission::mission& mission, Tasks_status::Status& status,
               Tasks_planning::Planner& planner, Mission_log::Log& log, std::function<bool()> mission_over);
    ~Window_map();
    Window_map(const Window_map&) = delete;
    Window_map& operator=(const Window_map&) = delete;

    /// A report of an aircraft (its track and arrow), as the executive
    /// decoded it.
    void report(const std::string& id, const Tasks_status::Report& r);
    /// An EVENT, as the executive decoded it (the outcomes).
    void event(const std::string& id, const std::string& event);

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
    /// Shows the line, after the colour of the aircraft of that index if one is given.
    void show_line(GtkWidget* label, std::string& shown, const std::string& line,
                   std::optional<std::size_t> aircraft = std::nullopt);
    static Draw::style map_style();
    void show_log();
    void build_log_pane(GtkWidget* paned);

    Picture picture_;
    Tasks_status::Status& status_;
    Tasks_planning::Planner& planner_;
    Mission_log::Log& log_;
    std::function<bool()> mission_over_;
    std::vector<std::string> ids_;

    GtkWidget* area_ = nullptr;
    std::vector<GtkWidget*> row_labels_;
    GtkWidget* planner_label_ = nullptr;
    GtkWidget* log_view_ = nullptr;
    std::vector<std::string> shown_lines_;
    std::string shown_planner_;
    long logged_run_ = 0;

    Draw::View view_{smallest_width, smallest_height};
    /// The view fits the mission until the operator pans or zooms: then a
    /// resize keeps what the operator chose.
    bool fitted_ = false;
    bool follows_fit_ = true;
    bool legend_shown_ = true;
    bool dragging_ = false;
    double drag_x_ = 0, drag_y_ = 0;
    cairo_surface_t* canvas_ = nullptr;  ///< the map drawn off screen, then laid on the window at once
    guint timer_ = 0;
};

}  // namespace Map_view
