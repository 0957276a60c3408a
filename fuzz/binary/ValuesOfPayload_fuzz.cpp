// values_of_payload over arbitrary bytes: it either raises one of the
// system's errors or returns values that the writer turns back into the
// bytes it read (when the writer accepts them: an int8 of -128 reads but is
// refused when written). Nothing else may escape, and no byte outside the
// input may be touched (the sanitizers watch that).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "message/Binary.h"
#include "message/Dictionary.h"
#include "xml/XmlNode.h"

namespace {

const Vexo::class_tables& tables() {
    static const Vexo::class_tables loaded = Vexo::load_class(xml::read_file(BINARY_DICTIONARY), "binary");
    return loaded;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool has_nan(const Vexo::Value& v) {
    if (v.is<Vexo::Float>())
        return std::isnan(v.as<Vexo::Float>().value);
    if (v.is<Vexo::Array>())
        for (const auto& item : v.as<Vexo::Array>().items)
            if (has_nan(item))
                return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string payload(reinterpret_cast<const char*>(data), size);
    long id = 0, sender = 0;
    Vexo::Values values;
    try {
        std::tie(id, sender, values) = Vexo::values_of_payload(tables(), payload);
    } catch (const errors::Error&) {
        return 0;
    }
    check(id >= 0 && id <= 255 && sender >= 0 && sender <= 255);
    check(values.size() == tables().messages.at(id).fields.size());

    std::string again;
    try {
        again = Vexo::payload_of_values(tables(), id, sender, values);
    } catch (const errors::Error&) {
        return 0;
    }
    check(again.size() <= payload.size());
    bool nan = false;
    for (const auto& pair : values)
        nan = nan || has_nan(pair.second);
    if (!nan)
        check(again == payload.substr(0, again.size()));
    return 0;
}
