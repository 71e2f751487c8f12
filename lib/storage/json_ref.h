#pragma once

#include <json-c/json.h>

#include <memory>

// Owner of one reference to a json-c value: releases it with json_object_put.
struct JsonPut {
    void operator()(json_object* value) const { json_object_put(value); }
};
using JsonRef = std::unique_ptr<json_object, JsonPut>;

// Gives up the reference after a container took it over (json-c's add
// functions keep the value they were given only when they succeed).
inline void JsonHandOver(JsonRef& value) {
    static_cast<void>(value.release());
}
