#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace palora {

/// The one I/O thread of every Socket.IO client in the process: one io_context, run by one
/// thread. Each connection keeps its own strand on it.
///
/// The runtime (Runtime) makes it on first use and stops its thread at exit, before the main
/// queue goes; clients hold it shared too, so the object outlives every client that uses it.
/// Destroying it destroys the handlers still pending, and with them the connections they
/// keep alive.
class SocketIOThread {
public:
    static std::shared_ptr<SocketIOThread> shared();

    SocketIOThread();
    ~SocketIOThread();
    SocketIOThread(const SocketIOThread&) = delete;
    SocketIOThread& operator=(const SocketIOThread&) = delete;

    boost::asio::io_context& context() { return context_; }

    /// Stops the thread and waits for it, leaving the handlers still pending unrun: from here
    /// on no connection reports anything. Clients made on it may still be destroyed. Called by
    /// the runtime before the main queue goes; a second call does nothing.
    void stop();

private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace palora
