// The program's entry and its single exit path.
#pragma once
#include <array>
#include <cstdint>

namespace kv {

struct Program;

// Card base ports by the key pressed at the port menu minus '0'.
// Quirk: '0', not on the menu, gives 220h as '2' does.
constexpr std::array<uint16_t, 9> PortTable = {0x220, 0x210, 0x220, 0x230, 0x240,
                                               0x250, 0x260, 0x270, 0x280};

constexpr char CardQuestion[] = "Do you have a gus? [Y/N] \r\n$";
constexpr char PortMenu[] =
    "Select GUS-port\r\n1...210h\r\n2...220h\r\n3...230h\r\n4...240h\r\n"
    "5...250h\r\n6...260h\r\n7...270h\r\n8...280h\r\n$";
constexpr char ModuleFileName[12] = "kelvado.mod";
constexpr uint8_t ShowInterruptMask = 0x7A;  // IRQ 1, 3, 4, 5, 6 masked
constexpr uint8_t OpenInterruptMask = 0x00;
constexpr int EndScreenCursorRow = 11;

// The port for a key at the port menu; a key outside '0'..'8' (end of input included) keeps
// DefaultCardPort.
uint16_t portForKey(uint8_t key);
[[noreturn]] void startUp(Program& program);
[[noreturn]] void shutdown(Program& program);
// The program from its entry to its end: runs start-up and the show until shutdown ends it with
// a ProgramExit (thrown through Dos::exitProgram).
[[noreturn]] void runProgram(Program& program);

}  // namespace kv
