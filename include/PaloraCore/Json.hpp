#pragma once

#include <nlohmann/json.hpp>

namespace palora {

/// The library's JSON value: null, boolean, number, text, array or dictionary.
using Json = nlohmann::json;

}  // namespace palora
