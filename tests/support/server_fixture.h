#pragma once
// A loaded server on the fake socket control in a temporary working folder: tests connect
// clients, feed them bytes and read the answers, all without sockets or clock. It must never
// reach a real socket or a folder outside its own.

#include <memory>
#include <string>
#include <string_view>

#include "server/server_state.h"
#include "support/fake_socket_control.h"
#include "support/temp_folder.h"

namespace tallowmere::testing {

/// The server, its fake sockets and its folder.
struct ServerFixture {
  ServerFixture();  // writes the standard options and loads them
  /// Accepts a new connection into the next slot (as the listener would); its slot number.
  int16_t Connect(const std::string& peer = "127.0.0.1");
  /// Delivers `bytes` on slot `Index` and runs the data-arrival handler up to its first pause.
  void Arrive(int16_t Index, std::string_view bytes);
  /// Runs paused handlers until every one has finished.
  void Drain() { sockets.RunAllPumped(); }
  /// Sends `request` on a new connection and returns all that was queued once it finished.
  std::string Exchange(std::string_view request);
  /// The slot record.
  ConnectionSlot& Slot(int16_t Index) { return server->Slots[Index]; }

  TempWorkingFolder folder;
  FakeSocketControl sockets;
  std::unique_ptr<Server> server;
  int32_t nextRequest = 100;
};

}  // namespace tallowmere::testing
