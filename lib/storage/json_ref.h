#pragma once

#include <json-c/json.h>

#include <memory>

// Owner of one reference to a json-c value: releases it with json_object_put.
struct JsonPut {
    void operator()(json_object* value) const { json_object_put(value); }
};
using JsonRef = std::unique_ptr<json_object, JsonPut>;
