// Arbitrary text read as a message line of the "ground" class of the shipped
// dictionary. Only the message layer's own errors may come out; anything
// else (another exception, a sanitizer report) ends the run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "message/Dictionary.h"
#include "message/Values.h"
#include "xml/XmlNode.h"

namespace {
const Vexo::class_tables& ground() {
    static const Vexo::class_tables tables = Vexo::load_class(xml::read_file(SHIPPED_DICTIONARY), "ground");
    return tables;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto [id, values] = Vexo::values_of_string(ground(), text);
        // What was read must write back and read again: same message, same
        // fields, same values except floats (rounded by the field formats).
        const std::string line = Vexo::string_of_message(Vexo::message_of_id(ground(), id), values);
        const auto [again_id, again] = Vexo::values_of_string(ground(), line);
        if (again_id != id || again.size() != values.size())
            __builtin_trap();
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& [name, v] = values[i];
            if (again[i].first != name || again[i].second.kind.index() != v.kind.index())
                __builtin_trap();
            if (!v.is<Vexo::Float>() && again[i].second != v)
                __builtin_trap();
        }
    } catch (const errors::Error&) {
    }
    return 0;
}
