#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace palora {

/// The one I/O thread of every Socket.IO client in the process: one io_context, run by one
/// thread. Each connection keeps its own strand on it.
///
/// The runtime (Runtime) makes it on first use; clients hold it shared too, so it outlives
/// every client that uses it.
/// Stopping it destroys the handlers still pending, and with them the connections they
/// keep alive.
class SocketIOThread {
public:
    static std::shared_ptr<SocketIOThread> shared();

    SocketIOThread();
    ~SocketIOThread();
    SocketIOThread(const SocketIOThread&) = delete;
    SocketIOThread& operator=(const SocketIOThread&) = delete;

    boost::asio::io_context& context() { return context_; }

private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace palora
