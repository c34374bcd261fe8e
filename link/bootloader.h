// The dialogue with the bootloader, as a session carries it out (link/session.h): its
// control bytes, the port's configuration and the lengths of the replies it reads.
#pragma once

// Control bytes of the dialogue.
constexpr unsigned char kAutobaudByte = 'U';
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kPrompt = '>';
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kXON = 0x11;
constexpr unsigned char kXOFF = 0x13;

// Port configuration.
constexpr int kInputQueueSize = 512;
constexpr int kOutputQueueSize = 44;

constexpr int kIdentificationReadLimit = 20;
constexpr int kDrainReadLimit = 100;
constexpr int kAcknowledgementReadLimit = 10;
