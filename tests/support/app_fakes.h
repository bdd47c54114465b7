// Fakes for the application's tests: a scripted keyboard, a screen that
// records what it is asked to show, and a scripted driver.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_api.h"
#include "platform/keyboard.h"
#include "protocol/link_settings.h"
#include "screen/screen_api.h"
#include "tests/support/queued_packets.h"

namespace kov::testing {

using driver::DriverApi;
using driver::DriverCallback;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BUSY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TX_DONE;
using platform::Packet;
using screen::MessageKind;
using screen::ScreenApi;

class ScriptedKeyboard : public platform::Keyboard {
 public:
  void type(const std::string& text) {
    for (unsigned char c : text) codes_.push_back(c);
  }
  void press(std::initializer_list<std::uint8_t> codes) { codes_.insert(codes_.end(), codes); }
  bool key_waiting() override { return !codes_.empty(); }
  std::uint8_t read_key() override {
    const std::uint8_t code = codes_.front();
    codes_.pop_front();
    return code;
  }
  void wait_for_key(int max_ms) override {
    ++idle_waits;
    last_wait_ms = max_ms;
  }
  bool quit_requested() override { return quit; }
  int idle_waits = 0;
  int last_wait_ms = 0;
  bool quit = false;  // the program has been asked to stop

 private:
  std::deque<std::uint8_t> codes_;
};

struct ShownMessage {
  std::string text;
  MessageKind kind;
  friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

class RecordingScreen : public ScreenApi {
 public:
  void screen_open(std::int16_t colour) override { log("screen_open " + std::to_string(colour)); }
  void screen_close() override { log("screen_close"); }
  std::int16_t toggle_memory_display() override {
    display_on = !display_on;
    log("toggle_memory_display");
    return display_on;
  }
  std::int16_t memory_display_on() const override { return display_on; }
  void show_message(const char* text, MessageKind kind) override {
    messages.push_back({text, kind});
  }
  void draw_command_window() override { log("draw_command_window"); }
  void echo_command_key(std::int16_t key) override { echoed_keys.push_back(key); }
  void show_link_warning(std::int16_t answering) override { link_warnings.push_back(answering); }
  void clear_output_window() override { log("clear_output_window"); }
  void show_mode_notice() override { log("show_mode_notice"); }
  void show_memory_cell(std::int16_t address, std::int16_t value) override {
    memory_cells.emplace_back(address, value);
  }

  void log(const std::string& call) { journal->push_back(call); }

  std::int16_t display_on = 1;
  std::vector<std::string> calls;
  std::vector<std::string>* journal = &calls;  // may be shared with the driver
  std::vector<ShownMessage> messages;
  std::vector<std::int16_t> echoed_keys;
  std::vector<std::int16_t> link_warnings;
  std::vector<std::pair<std::int16_t, std::int16_t>> memory_cells;
};

// A driver that answers as told and records what it is handed.
class ScriptedDriver : public DriverApi {
 public:
  void kov_init() override { log("kov_init"); }
  DriverResult kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) override {
    log("kov_open");
    callback_ = std::move(callback);
    status.irq = irq;
    status.port = port;
    return open_result;
  }
  void kov_close() override { log("kov_close"); }
  DriverResult kov_reset(std::int16_t mode) override {
    log("kov_reset " + std::to_string(mode));
    ++status.reset_calls;
    status.test_mode = platform::is_test_mode(mode) ? mode : -1;
    status.ready = 1;
    return KOV_OK;
  }
  DriverResult kov_send_pkt(const Packet& packet) override {
    ++status.send_calls;
    const int length = platform::sent_packet_length(packet.bytes[0]);
    if (send_result != KOV_BUSY) sent.emplace_back(packet.bytes, packet.bytes + length);
    if (send_result == KOV_PENDING) pending_ = true;
    return send_result;
  }
  // A pending send goes out at the next poll, unless the poll is told to
  // answer otherwise (KOV_NOT_READY: the send has timed out).
  DriverResult kov_poll() override {
    ++polls;
    if (poll_result != KOV_OK) return poll_result;
    if (pending_ && send_completes && callback_) {
      pending_ = false;
      callback_(KOV_TX_DONE);
    }
    return KOV_OK;
  }
  DriverResult kov_receive_pkt(Packet& buffer, std::uint16_t& length) override {
    ++status.receive_calls;
    if (incoming.empty()) return nothing_received;
    const std::vector<std::uint8_t> next = incoming.front();
    incoming.pop_front();
    for (std::size_t i = 0; i < next.size(); ++i) buffer.bytes[i] = next[i];
    length = static_cast<std::uint16_t>(next.size());
    return KOV_OK;
  }
  void kov_get_status(DriverStatus& out) const override { out = status; }
  std::uint16_t kov_port() const override { return status.port; }

  void log(const std::string& call) { journal->push_back(call); }
  // The Packets handed over, as byte strings.
  std::vector<std::vector<std::uint8_t>> sent;
  std::deque<std::vector<std::uint8_t>> incoming;
  DriverResult open_result = KOV_OK;
  DriverResult send_result = KOV_PENDING;
  DriverResult poll_result = KOV_OK;
  // The answer of a receive with nothing in `incoming`: KOV_BUSY, nothing
  // offered, or KOV_NO_PACKET, a Packet is arriving.
  DriverResult nothing_received = KOV_BUSY;
  bool send_completes = true;  // false: a pending send stays pending
  DriverStatus status{0xFFFF, -1, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int polls = 0;
  std::vector<std::string> calls;
  std::vector<std::string>* journal = &calls;  // may be shared with the screen

 private:
  DriverCallback callback_;
  bool pending_ = false;
};

}  // namespace kov::testing
