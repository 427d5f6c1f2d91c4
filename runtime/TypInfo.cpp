#include "runtime/TypInfo.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

#include "runtime/Classes.h"

namespace orvane {

std::string ClassNameOf(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // Template arguments never occur in the classes named by tables; cut at
    // the last scope separator outside of them all the same.
    size_t depth = 0, cut = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>' && depth) --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
    }
    return name.substr(cut);
}

std::string ClassNameOf(const TObject& object) { return ClassNameOf(typeid(object)); }

}  // namespace orvane
