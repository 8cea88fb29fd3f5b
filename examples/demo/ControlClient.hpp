// The local service's control interface, used by the demo only to look at what the service
// saw (receipts, push registrations, channel members, connected sockets) and to cut a
// transport. Absent when the demo runs against another deployment.
#pragma once

#include "HttpsFetcher.hpp"

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>

namespace palora::demo {

class ControlClient {
public:
    /// `controlURL` is the state file's "controlURL"; `app` the application the calls are about.
    ControlClient(std::string controlURL, std::string caFile, std::string app);

    /// GET <control>/<path>?app=<app>[&extraQuery]: the JSON answer, or none with `error` set.
    std::optional<Json> get(const std::string& path, std::string& error, const std::string& extraQuery = "") const;
    /// POST <control>/<path> with `body` (a JSON object; "app" is added).
    std::optional<Json> post(const std::string& path, Json body, std::string& error) const;

    /// IDs of the application's connected sockets of `userID`.
    std::vector<std::string> connectedSockets(const std::string& userID, std::string& error) const;

private:
    std::optional<Json> answer(const URLRequest& request, const std::string& body, std::string& error) const;

    std::string controlURL_;
    HttpsFetcher fetcher_;
    std::string app_;
};

}  // namespace palora::demo
