#ifndef QORN_TEST_VPD_TEXT_FIXTURE_H
#define QORN_TEST_VPD_TEXT_FIXTURE_H

// The VPD database the text tool's tests and benchmark share (written with
// VpdFixture). Network 1 unless said otherwise:
//
// BPA (cage 255):
//   frame 3, 5186-22K*0000001: bpc1, bpr1 x3, bpd1 x2 (one location with a
//            blank), bpc2 without FRU number, bpr2[0] with card code 2B4C,
//            bpd2[0]; the others empty (8 stanzas of 14)
//   frame 7, 5186-J57*0000007: all 14 FRUs
//   frame 5, 1234-AB1*0000005: a model the cage translation does not know
// Chassis:
//   (3,2) 5183-QT2*0000001: planar, dca1 (card code ZH37, a part number
//         with a blank), no dca2; all 16 risers, riser 5's part number with
//         a blank. Riser i: jack 1 to the SMA chip i % 8 of server (3,4),
//         jack 2 to chip i % 8 of chassis (7,2) (ISB on odd risers), port
//         i % 4; riser 14 to an SMA at (3,6) and a switch at (3,9) that are
//         not in the database; riser 15's jack 2 to chip 9 of (7,2).
//   (7,2) 5183-QT2*0000002: planar, dca1; risers 0 to 3 (jack 1 to server
//         (7,5) chip i, jack 2 to chip i of (3,2)), riser 4 without part
//         number, riser 5 without FRU number, the rest empty.
//   (0,0) 6193-120*AB12CD, network 0.
// SMA: server (3,4) 1234-AB1*0000001 chips 0 to 5; server (7,5)
//   1234-AB1*0000002 chips 0 and 1.

#include "VpdFixture.h"

namespace qorntest {

VpdFiles vpdTextDatabase();

// The VPD tool's database: the text database and
//   chassis (3,6) 5183-QT2*0000003, network 2: planar, dca1, dca2, no risers;
//   SMA server (3,8) 1234-AB1*0000003 chips 0 to 7, its chips' neighbour
//       (3,6) chip i;
//   SMA server (7,6) 1234-AB1*0000004 chip 2 alone.
VpdFiles vpdToolDatabase();

} // namespace qorntest

#endif
