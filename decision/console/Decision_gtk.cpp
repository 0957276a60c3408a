#include "decision/console/Decision_gtk.h"

#include <algorithm>
#include <iostream>

#include "env/Env.h"
#include "errors/Errors.h"

namespace Decision_gtk {
namespace {

constexpr const char* program_prefix = "decision: ";

void report(const std::exception& e) { std::cerr << program_prefix << errors::describe(e) << std::endl; }

/// The C side of a click: runs the callback held by the signal, and stops
/// any error there, since it must not unwind through GTK.
void on_clicked(GtkButton*, gpointer data) {
    try {
        (*static_cast<Click*>(data))();
    } catch (const std::exception& e) {
        report(e);
    } catch (...) {
        std::cerr << program_prefix << "unknown error" << std::endl;
    }
}

void delete_click(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

/// The icon as an image widget; errors::Failure with the loader's message.
GtkWidget* image_of_file(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
        const std::string text = error ? error->message : "cannot load " + path;
        if (error)
            g_error_free(error);
        throw errors::Failure(text);
    }
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);  // the image holds its own reference
    return image;
}

Pack add_to(GtkWidget* container) {
    return [container](GtkWidget* child) { gtk_container_add(GTK_CONTAINER(container), child); };
}

std::string display_name() {
    const char* name = gdk_get_display_arg_name();
    if (!name)
        name = g_getenv("DISPLAY");
    return name ? name : "(DISPLAY is not set)";
}

}  // namespace

std::string label_of(std::string_view ac_id) { return std::string(row_label_prefix) + std::string(ac_id); }

std::string icon_path(std::string_view icon) {
    return Env::join(Env::join(Env::src_dir(), "sw"), "planning") + "/" + std::string(icon);
}

std::string mission_path(std::string_view mission_file) {
    return Env::join(Env::join(Env::home_dir(), "conf"), "missions") + "/" + std::string(mission_file);
}

Console::Console(Vexo::MessageClass& vyx, Verdict_hook on_verdict) : vyx_(&vyx), on_verdict_(std::move(on_verdict)) {}

void Console::message_send(const std::string& ac_id, const std::string& name) const {
    vyx_->message_send(sender_name, name, Vexo::Values{{ac_id_field, Vexo::String{ac_id}}});
}

GtkWidget* Console::button(std::string_view icon, Click on_click, const Pack& pack) const {
    GtkWidget* button = gtk_button_new();
    pack(button);
    gtk_container_add(GTK_CONTAINER(button), image_of_file(icon_path(icon)));
    g_signal_connect_data(button, "clicked", G_CALLBACK(on_clicked), new Click(std::move(on_click)), delete_click,
                          GConnectFlags(0));
    return button;
}

GtkWidget* Console::ac_buttons(const std::string& ac_id, const Pack& pack) const {
    GtkWidget* row = gtk_hbox_new(FALSE, 0);
    pack(row);
    gtk_container_add(GTK_CONTAINER(row), gtk_label_new(label_of(ac_id).c_str()));
    for (const Verdict_button& b : verdict_buttons) {
        const std::string message = b.message;
        GtkWidget* made = button(
            b.icon,
            [this, ac_id, message] {
                message_send(ac_id, message);
                if (on_verdict_)
                    on_verdict_(ac_id, message);
            },
            add_to(row));
        gtk_widget_set_tooltip_text(made, b.tooltip);
    }
    return row;
}

GtkWidget* new_window(int& argc, char**& argv) {
    if (!gtk_init_check(&argc, &argv))
        throw No_display("cannot open display: " + display_name());
    return gtk_window_new(GTK_WINDOW_TOPLEVEL);
}

Rows add_rows(GtkWidget* window, const Console& console, const Mission::mission& mission) {
    Rows r;
    r.hbox = gtk_hbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), r.hbox);
    r.column = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(r.hbox), r.column, FALSE, FALSE, 0);
    r.scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(r.scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(r.column), r.scrolled, TRUE, TRUE, 0);
    r.box = gtk_vbox_new(FALSE, 0);
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(r.scrolled), r.box);
    // Focus moving through the rows scrolls them to the focused one.
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(r.box),
                                        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(r.scrolled)));
    r.labels = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    // The rows own the group: it goes with them, and with the window when
    // a row cannot be made (an icon that does not load).
    g_object_set_data_full(G_OBJECT(r.hbox), "row-labels", r.labels, g_object_unref);
    for (const Mission::aircraft& ac : mission.aircrafts) {
        // Rows keep their height: a small fleet's rows stand at the top.
        GtkWidget* row =
            console.ac_buttons(ac.id, [&r](GtkWidget* w) { gtk_box_pack_start(GTK_BOX(r.box), w, FALSE, FALSE, 0); });
        GList* parts = gtk_container_get_children(GTK_CONTAINER(row));
        GtkWidget* label = GTK_WIDGET(parts->data);
        g_list_free(parts);
        gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
        gtk_misc_set_padding(GTK_MISC(label), 4, 0);
        gtk_size_group_add_widget(r.labels, label);
        // Each row's part of the focus chain: its buttons, and the rows
        // scroll as it moves through them.
        gtk_container_set_focus_vadjustment(GTK_CONTAINER(row),
                                            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(r.scrolled)));
    }
    return r;
}

void fit_to_screen(GtkWidget* window, const Rows& rows) {
    constexpr int screen_margin = 40;  // for the window's frame and the desktop's panels
    GdkScreen* screen = gtk_widget_get_screen(window);
    const int width = std::min(largest_width, gdk_screen_get_width(screen) - screen_margin);
    const int height = std::min(largest_height, gdk_screen_get_height(screen) - screen_margin);
    // The rows are shown whole when they fit, else they scroll.
    GtkRequisition wanted;
    gtk_widget_size_request(rows.box, &wanted);
    gtk_widget_set_size_request(rows.scrolled, -1, std::min(wanted.height, height / 2));
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
}

void show(GtkWidget* window) {
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_widget_show_all(window);
}

}  // namespace Decision_gtk
