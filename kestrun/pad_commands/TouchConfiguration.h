#pragma once
// The pad's touch configuration records and their script structs, both ways.
// Knows nothing of pads: bytes in, struct variables out, and back.
//
// Version 1 (one touch controller), little-endian, no gaps:
//   0 u8Version, 1 s16SizeX, 3 s16SizeY, 5 s16SizeZ,
//   7 sHardware.u8HardwareConfigurationSize H,
//   8 sHardware.sConfiguration: 8 u8Version, 9 reserved (0), 10 u8TouchId,
//     11 u8ConnectionType, 12 u32RzMin, 16 u32RzMax, 20 u32RxIdle, 24 u32RyIdle
//     (always at 8 to 27, whatever H says),
//   8 + H filter count N, 9 + H the N filter entries.
// Version 2 (several drivers):
//   0 u8Version, 1 s16SizeX, 3 s16SizeY, 5 s16SizeZ, 7 u8ActiveDriverId,
//   8 driver count D, 9 the D driver entries: 0 u32 identifier, 4 u32 size C
//   of what follows from 8, 8 u8DriverConfigurationVersion, 9 length L,
//   10 HardwareConfiguration (L opaque bytes), 10 + L filter count N,
//   11 + L the filters; the next driver starts at 8 + C.
// A filter entry: 0 u8FilterType, 1 u8FilterConfigurationSize S, from 2 the
// type's fields (1 to 6; type 6 has none); the next entry starts at 2 + S.
//
// Struct members keep these names and this order; numbers are decimal (s16
// signed), the driver identifier also "$" + 8 upper-case hex digits beside
// its parts. The version byte does not choose the layout: the caller does.
//
// Reading never passes the record's end: a record shorter than its counts
// and sizes claim raises Exception naming the field. Writing follows the
// struct's sizes as they are (an H below 20 or a C smaller than a driver's
// fields lets later fields overwrite earlier ones, so that a record read
// from a pad writes back unchanged) and ends where its walk ends; a record
// that would pass 1024 bytes (version 1) or 4192 bytes (version 2), and a
// HardwareConfiguration over 255 bytes, are refused with Exception.

#include "base/ByteTools.h"
#include "interpreter/CommandVariable.h"

namespace kestrun::touch {

inline constexpr std::size_t kMaxRecord1 = 1024;
inline constexpr std::size_t kMaxRecord2 = 4192;

TCommandVariablePtr ParseRecord1(TByteView record);
TCommandVariablePtr ParseRecord2(TByteView record);

// `configuration` is the top struct; members it lacks read as empty text,
// which is no number and raises.
TBytes GenerateRecord1(TAbstractCommandVariable& configuration);
TBytes GenerateRecord2(TAbstractCommandVariable& configuration);

} // namespace kestrun::touch
