#pragma once

namespace palora {

/// The client's state as its owner sees it.
enum class SocketIOClientStatus : int {
    notConnected = 0,  ///< never asked to connect
    disconnected = 1,  ///< disconnect(), the server's DISCONNECT or a refused CONNECT; stays so until connect()
    connecting = 2,    ///< a connection attempt, or waiting to reconnect after a drop
    connected = 3,     ///< the namespace CONNECT was answered
};

}  // namespace palora
