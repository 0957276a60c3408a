/*
 * Checks the operator's console from both sides: the lines its buttons put on the message bus, and
 * the GTK widgets the operator sees. The bus runs inside the process and a listener keeps each
 * line as text, so a test clicks a button and compares whole lines. The widgets are real and need
 * a display, either the one given by DISPLAY or a private Xvfb started for the suite; without one
 * those tests are skipped, while the path and message tests still run. Icon and mission paths
 * depend on environment variables, which have to be set before any test asks for a path.
 */
#include "decision/console/Decision_gtk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ivy/Bus.h"
#include "xml/XmlNode.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* fake_home = "/nonexistent/skorvane-home";

/// The installation directories of the tests, set before lib/env reads
/// them: the repository's data/src, and a home that is never read.
class Directories : public ::testing::Environment {
public:
    // The final 1 replaces values already present, so the expected paths do not depend on the
    // shell that runs the tests.
    void SetUp() override {
        setenv("SKORVANE_SRC", SKORVANE_DATA_SRC, 1);
        setenv("SKORVANE_HOME", fake_home, 1);
    }
};

// Registered while globals are initialised, before the tests run. GoogleTest owns the object and
// deletes it, hence no delete here.
const auto* const directories_environment = ::testing::AddGlobalTestEnvironment(new Directories);

/// Records every line it receives on the in-process bus.
struct Listener {
    // The callback keeps this pointer, so a Listener has to stay where it was built: a copied or
    // moved one would leave the lines going to the old object.
    explicit Listener(ivy::LocalHub& hub) : bus(hub, "listener") {
        bus.bind("^(.*)$",
                 [this](const ivy::Peer&, const std::vector<std::string>& groups) { lines.push_back(groups.at(0)); });
    }
    ivy::LocalBus bus;
    std::vector<std::string> lines;
};

/// The console's end of an in-process bus: its agent "vyx" and message
/// class, and a listener that records every line sent.
struct Vyx_bus {
    // The order of the members matters: both buses join the hub and the message class sends
    // through own, so each is built after what it uses and destroyed before it.
    ivy::LocalHub hub;
    ivy::LocalBus own{hub, "vyx"};
    Listener listener{hub};
    Vexo::MessageClass vyx = Vexo::message_class("vyx", own);
};

TEST(Decision_gtk, PathsAndLabel) {
    EXPECT_EQ(Decision_gtk::label_of("3"), "UAV 3");
    EXPECT_EQ(Decision_gtk::label_of(""), "UAV ");
    EXPECT_EQ(Decision_gtk::icon_path("yes.png"), std::string(SKORVANE_DATA_SRC) + "/sw/planning/yes.png");
    EXPECT_EQ(Decision_gtk::mission_path("example.data.xml"),
              std::string(fake_home) + "/conf/missions/example.data.xml");
    // A name beginning with "/" still lies inside the missions directory.
    EXPECT_EQ(Decision_gtk::mission_path("/etc/m.xml"), std::string(fake_home) + "/conf/missions//etc/m.xml");
}

TEST(Decision_gtk, MessageSendGivesOnlyTheAircraftId) {
    Vyx_bus bus;
    const Decision_gtk::Console console(bus.vyx);
    console.message_send("3", "FAIL");
    console.message_send("03", "VALID");
    console.message_send("x y", "LOST");  // an id is sent as it is
    EXPECT_THAT(bus.listener.lines, ElementsAre("vyx FAIL 3", "vyx VALID 03", "vyx LOST x y"));
}

TEST(Decision_gtk, MessageSendOfAnUnknownMessageSendsNothing) {
    Vyx_bus bus;
    const Decision_gtk::Console console(bus.vyx);
    // The name is checked before anything is sent, so the error leaves no partial line on the bus.
    EXPECT_THROW(console.message_send("1", "MAYBE"), Vexo::Unknown_msg_name);
    EXPECT_TRUE(bus.listener.lines.empty());
}

/// A private X server for the widget tests, when Xvfb is installed and no
/// display is given. Returns its process id, or -1.
pid_t start_private_display() {
    // A given display is used as it is. The -1 tells TearDownTestSuite that there is no server to
    // stop.
    if (std::getenv("DISPLAY"))
        return -1;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Xvfb picks a free display number itself and writes it to this descriptor, which stays
        // open across exec.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if Xvfb could not be started. _exit skips the exit handlers and the stdio
        // buffers copied from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    // While the parent holds the write end, the read below would never see the end of the pipe,
    // and would hang if the child ended without writing.
    close(fds[1]);
    char number[16] = {};
    // Waits until the server is ready or the child has gone; in the latter case n is 0 and DISPLAY
    // stays unset.
    const ssize_t n = pid > 0 ? read(fds[0], number, sizeof number - 1) : 0;  // "N\n" once it listens
    close(fds[0]);
    // For "99\n", n is 3 and the last character is a line end, so two characters are kept and
    // DISPLAY becomes ":99".
    if (n > 0)
        setenv("DISPLAY", (":" + std::string(number, number + n - (number[n - 1] == '\n'))).c_str(), 1);
    // Returned even when Xvfb did not start, so that the ended child is still waited for.
    return pid;
}

class Widgets : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, so DISPLAY is in place when GTK is initialised.
    static void SetUpTestSuite() { display_pid = start_private_display(); }
    static void TearDownTestSuite() {
        // Also keeps -1 away from kill, where it would mean every process this user may signal.
        if (display_pid <= 0)
            return;
        kill(display_pid, SIGTERM);
        waitpid(display_pid, nullptr, 0);
    }
    static inline pid_t display_pid = -1;

    void SetUp() override {
        // Unlike gtk_init, this returns false instead of ending the program. The skip leaves box
        // null, which TearDown allows for.
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        box = gtk_vbox_new(FALSE, 0);
        // A new widget has only a floating reference. Sinking it makes the fixture an owner, so
        // box stays a valid object until TearDown gives that reference up.
        g_object_ref_sink(box);
    }
    void TearDown() override {
        if (box) {
            // Destroying takes down the rows inside as well; the unref after it then releases the
            // fixture's own reference.
            gtk_widget_destroy(box);
            g_object_unref(box);
        }
    }
    Decision_gtk::Pack into_box() {
        // The function refers to the fixture's box, so it must not be called after the test has
        // ended.
        return [this](GtkWidget* w) { gtk_container_add(GTK_CONTAINER(box), w); };
    }
    static std::vector<GtkWidget*> children(GtkWidget* container) {
        std::vector<GtkWidget*> out;
        GList* list = gtk_container_get_children(GTK_CONTAINER(container));
        for (GList* l = list; l; l = l->next)
            out.push_back(GTK_WIDGET(l->data));
        // The caller owns the list but not the widgets in it, so only the links are freed.
        g_list_free(list);
        return out;
    }
    GtkWidget* box = nullptr;
};

/// The same pixels: the image a button shows is the icon file's.
bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b) ||
        gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b))
        return false;
    // The last row need not be padded to the full rowstride. At width 3, 3 channels, rowstride 12
    // and height 2 the size is 12 * 1 + 9 = 21 bytes; comparing 24 could read past the end.
    const std::size_t bytes = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(a)) * (gdk_pixbuf_get_height(a) - 1) +
                              static_cast<std::size_t>(gdk_pixbuf_get_width(a)) * gdk_pixbuf_get_n_channels(a);
    return std::equal(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(a) + bytes, gdk_pixbuf_get_pixels(b));
}

/// What the operator sees and gets in a row, button by button.
struct Button_case {
    int position;  ///< among the row's children, the label being 0
    const char* icon;
    const char* sends;
};
const Button_case button_cases[] = {
    {1, "yes.png", "vyx VALID 3"},
    {2, "no.png", "vyx FAIL 3"},
    {3, "stop.png", "vyx LOST 3"},
};

TEST_F(Widgets, RowHasTheLabelThenThreeImageButtonsThatSendTheirVerdict) {
    Vyx_bus bus;
    std::vector<std::string> told;
    // The second argument is told of each verdict sent, which lets the test compare it with what
    // reached the bus.
    const Decision_gtk::Console console(
        bus.vyx, [&](const std::string& id, const std::string& message) { told.push_back(message + " " + id); });

    GtkWidget* row = console.ac_buttons("3", into_box());
    EXPECT_THAT(children(box), ElementsAre(row));
    const std::vector<GtkWidget*> parts = children(row);
    ASSERT_EQ(parts.size(), 4u);
    ASSERT_TRUE(GTK_IS_LABEL(parts[0]));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(parts[0])), "UAV 3");
    for (const Button_case& c : button_cases) {
        SCOPED_TRACE(c.icon);
        GtkWidget* button = parts[c.position];
        ASSERT_TRUE(GTK_IS_BUTTON(button));
        GtkWidget* image = gtk_bin_get_child(GTK_BIN(button));
        ASSERT_TRUE(image && GTK_IS_IMAGE(image));
        GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
        ASSERT_TRUE(shown);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(shown));  // transparent background
        GdkPixbuf* file = gdk_pixbuf_new_from_file(Decision_gtk::icon_path(c.icon).c_str(), nullptr);
        ASSERT_TRUE(file);
        EXPECT_TRUE(same_pixels(shown, file));
        g_object_unref(file);

        // Its tooltip says what the verdict tells.
        const Decision_gtk::Verdict_button& b = Decision_gtk::verdict_buttons[c.position - 1];
        // GTK returns a copy of the text, which the test has to free.
        gchar* tip = gtk_widget_get_tooltip_text(button);
        ASSERT_TRUE(tip);
        EXPECT_EQ(std::string(tip), b.tooltip);
        // rfind from position 0 can match only at the start: the tooltip must begin with the
        // message name, as in "VALID: ".
        EXPECT_EQ(std::string(tip).rfind(std::string(b.message) + ": ", 0), 0u);
        g_free(tip);

        // One click, one message for the row's aircraft, nothing else.
        bus.listener.lines.clear();
        told.clear();
        gtk_button_clicked(GTK_BUTTON(button));
        EXPECT_THAT(bus.listener.lines, ElementsAre(c.sends));
        // Dropping the four characters of "vyx " turns "vyx VALID 3" into "VALID 3", the form in
        // which told records it.
        EXPECT_THAT(told, ElementsAre(std::string(c.sends).substr(4)));
    }
}

TEST_F(Widgets, WindowHoldsOneRowPerAircraftInMissionOrderAndIsTitledVYX) {
    Vyx_bus bus;
    const Decision_gtk::Console console(bus.vyx);
    struct Case {
        std::vector<std::string> ids;
    };
    // No aircraft at all; ids whose order is neither numeric nor alphabetical, so any sorting
    // would show; and one id twice, which must give two rows.
    const Case cases[] = {{{}}, {{"2", "10", "1"}}, {{"7", "7"}}};
    for (const Case& c : cases) {
        Mission::mission mission;
        for (const std::string& id : c.ids) {
            Mission::aircraft a;
            a.id = id;
            mission.aircrafts.push_back(a);
        }
        int argc = 0;
        char** argv = nullptr;
        GtkWidget* window = Decision_gtk::new_window(argc, argv);
        const Decision_gtk::Rows rows = Decision_gtk::add_rows(window, console, mission);
        Decision_gtk::show(window);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "VYX");
        EXPECT_TRUE(gtk_widget_get_visible(window));
        // window > hbox > column > scrolled window > viewport > rows
        EXPECT_THAT(children(window), ElementsAre(rows.hbox));
        EXPECT_THAT(children(rows.hbox), ElementsAre(rows.column));
        EXPECT_THAT(children(rows.column), ElementsAre(rows.scrolled));
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(rows.scrolled));
        // The viewport sits between the scrolled window and the box, so the scrolled window is two
        // parents up.
        EXPECT_EQ(gtk_widget_get_parent(gtk_widget_get_parent(rows.box)), rows.scrolled);
        std::vector<std::string> labels;
        for (GtkWidget* row : children(rows.box)) {
            ASSERT_TRUE(gtk_widget_get_visible(row));
            labels.push_back(gtk_label_get_text(GTK_LABEL(children(row).at(0))));
        }
        std::vector<std::string> expected;
        for (const std::string& id : c.ids)
            expected.push_back("UAV " + id);
        EXPECT_EQ(labels, expected);
        gtk_widget_destroy(window);
    }
}

TEST_F(Widgets, TwoRowsOfOneIdSendTheSameId) {
    Vyx_bus bus;
    const Decision_gtk::Console console(bus.vyx);
    GtkWidget* first = console.ac_buttons("7", into_box());
    GtkWidget* second = console.ac_buttons("7", into_box());
    // Child 0 is the label, so 1 is the VALID button and 3 the LOST button. The second row is
    // clicked first, and the lines must follow the clicks, not the rows.
    gtk_button_clicked(GTK_BUTTON(children(second)[1]));
    gtk_button_clicked(GTK_BUTTON(children(first)[3]));
    EXPECT_THAT(bus.listener.lines, ElementsAre("vyx VALID 7", "vyx LOST 7"));
}

TEST_F(Widgets, MissingIconRaisesTheLoadersError) {
    Vyx_bus bus;
    const Decision_gtk::Console console(bus.vyx);
    try {
        // The icon is loaded while the button is built, so the error comes from this call and not
        // from a later click.
        console.button(
            "absent.png", [] {}, into_box());
        FAIL() << "no error";
    } catch (const errors::Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr(Decision_gtk::icon_path("absent.png")));
    }
}

TEST_F(Widgets, AFailingSendIsReportedAndTheConsoleGoesOn) {
    // A class that holds VALID only: the FAIL button cannot send.
    const xml::Node tree = xml::read_string(
        "<protocol><class name=\"vyx\"><message name=\"VALID\" id=\"1\">"
        "<field name=\"ac_id\" type=\"string\"/></message></class></protocol>");
    ivy::LocalHub hub;
    ivy::LocalBus own(hub, "vyx");
    Listener listener(hub);
    Vexo::MessageClass vyx = Vexo::message_class_of_xml(tree, "vyx", own);
    std::vector<std::string> told;
    const Decision_gtk::Console console(
        vyx, [&](const std::string& id, const std::string& message) { told.push_back(message + " " + id); });
    // The row is built although the class has no FAIL: message names are looked up only when a
    // button is clicked.
    GtkWidget* row = console.ac_buttons("1", into_box());
    ::testing::internal::CaptureStderr();
    // The click returns normally and the error goes to stderr. An exception must not leave the
    // handler, as it would have to pass through GTK's C code.
    gtk_button_clicked(GTK_BUTTON(children(row)[2]));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "decision: Vexo.Unknown_msg_name: Vexo.Unknown_msg_name(\"FAIL\", \"vyx\")\n");
    gtk_button_clicked(GTK_BUTTON(children(row)[1]));
    EXPECT_THAT(listener.lines, ElementsAre("vyx VALID 1"));
    EXPECT_THAT(told, ElementsAre("VALID 1"));  // nothing told of a verdict that was not sent
}

}  // namespace
