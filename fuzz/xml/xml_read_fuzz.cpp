// Arbitrary bytes as one of the XML files the programs read: the message
// dictionary, the aircraft configuration or a built flight plan. The first
// byte chooses: bit 0 validates against a DTD that a DOCTYPE names, the
// rest which reader takes the tree. Every reader may refuse the input with
// one of the project's errors and must do nothing else: no crash, no other
// exception, no leak, and no external entity read. The printers take every
// tree the reader accepts.
//
// Each input is written to doc.xml in a scratch folder of the target's own
// and read from there, as the programs read their files. The folder also
// holds note.dtd (a DTD a document may name), more.dtd and outside.txt
// (files that a document's external entities may name, whose text must
// never reach a tree); it is removed at exit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "acsim/FlightPlan.h"
#include "environment/Registry.h"
#include "errors/Errors.h"
#include "message/Dictionary.h"
#include "xml/ExtXml.h"
#include "xml/XmlNode.h"

namespace {

/// The text that a reader would keep if the reader had read the file that
/// the corpus names: it must never show up in a tree.
constexpr std::string_view outside_marker = "read from outside";

enum class reader { dictionary, conf, flight_plan };
constexpr unsigned reader_count = 3;

std::string scratch_folder;

void remove_scratch_folder() { std::filesystem::remove_all(scratch_folder); }

/// Runs one reader's work; the project's errors are its answer to bad input.
template <typename Work>
void allowing_errors(Work work) {
    try {
        work();
    } catch (const errors::Error&) {
    }
}

void read_as_dictionary(const xml::Node& root) {
    // Each class the file names, as the message layer loads it.
    for (const xml::Node& c : root.children())
        allowing_errors([&] {
            if (c.is_element() && c.tag() == "class")
                Vexo::load_class(root, ExtXml::attrib(c, "name"));
        });
}

void read_as_conf(const xml::Node& root) {
    for (const xml::Node& a : root.children())
        allowing_errors([&] { FlightPlan::aircraft_name(root, ExtXml::attrib(a, "ac_id")); });
}

void read_as_flight_plan(const xml::Node& root) {
    allowing_errors([&] { FlightPlan::plan_of_xml(root); });
    allowing_errors([&] {
        const xml::Node& blocks = ExtXml::child(ExtXml::child(root, "flight_plan"), "blocks");
        for (const char* name : Registry::block_names)
            allowing_errors([&] { Registry::block_number(blocks.children(), name); });
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/skorvane-xml-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr)
        std::abort();
    scratch_folder = name;
    std::atexit(remove_scratch_folder);
    std::ofstream(scratch_folder + "/note.dtd")
        << "<!ELEMENT note (#PCDATA)>\n<!ENTITY inside \"declared in note.dtd\">\n";
    std::ofstream(scratch_folder + "/more.dtd") << "<!ENTITY hidden \"" << outside_marker << "\">\n";
    std::ofstream(scratch_folder + "/outside.txt") << outside_marker << "\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool validate = (data[0] & 1u) != 0;
    const auto which = static_cast<reader>((data[0] >> 1) % reader_count);
    const std::string document = scratch_folder + "/doc.xml";
    std::ofstream(document, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    try {
        const xml::Node root = xml::read_file(document, validate);
        const std::string printed = xml::compact_string(root);
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        if (printed.find(outside_marker) != std::string::npos && input.find(outside_marker) == std::string::npos)
            __builtin_trap();
        ExtXml::to_string_fmt(root);
        ExtXml::to_string_fmt(root, true);
        ExtXml::digest(root);
        switch (which) {
        case reader::dictionary:
            read_as_dictionary(root);
            break;
        case reader::conf:
            read_as_conf(root);
            break;
        case reader::flight_plan:
            read_as_flight_plan(root);
            break;
        }
    } catch (const errors::Error&) {
    }
    return 0;
}
