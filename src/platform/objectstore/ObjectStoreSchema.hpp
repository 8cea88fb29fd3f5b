#pragma once

#include "platform/objectstore/ObjectStoreQuery.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace palora {

/// What the user of the store says its file holds: the steps that build it, one per model
/// version, and the queries its tables run.
///
/// Step i (from 0) turns a file of model version i into one of version i + 1: version 0 is an
/// empty file, and the model version is the number of steps. A released step never changes
/// (files of its version hold what it made); a new model version appends a step. A step is
/// SQL without transaction statements: the store runs the steps a file needs in one
/// transaction of its own.
///
/// The queries are prepared when the file is opened: a file that does not take them is not
/// the store's. A query must outlive every store given this schema.
class ObjectStoreSchema {
public:
    ObjectStoreSchema(std::vector<std::string> steps, std::vector<const ObjectStoreQuery*> queries)
        : steps_(std::move(steps)), queries_(std::move(queries)) {}

    std::int64_t modelVersion() const { return static_cast<std::int64_t>(steps_.size()); }
    const std::vector<std::string>& steps() const { return steps_; }
    const std::vector<const ObjectStoreQuery*>& queries() const { return queries_; }

private:
    std::vector<std::string> steps_;
    std::vector<const ObjectStoreQuery*> queries_;
};

}  // namespace palora
