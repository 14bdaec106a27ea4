#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora (tests/fuzz/corpus/<target>/).

The seeds are the example frames and messages of the unit tests, one frame of
every Q.921 type, one message of every Q.931 type the decoder knows, trace
indications in both length forms, and small pcap and pcapng files of every
accepted link type (and some that are not). With a capture as argument, its
frames and their layer-3 parts are added as seeds too:

    python3 tests/fuzz/make-seeds.py [CAPTURE.pcap]

Each seed is named by the SHA-1 of its content, as libFuzzer names the inputs
it adds, so that running the script again adds nothing twice.
"""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def h(text):
    return bytes.fromhex(text)


# Q.931 messages (from the protocol discriminator on).
MESSAGES = [
    h("08 01 81 45 08 02 80 90"),  # DISCONNECT, cause 16
    h("08 01 05 05 04 03 80 90 A3 18 01 89 6C 06 01 81 31 32 33 34 70 04 81 35 36 37 A1"),  # SETUP
    h("08 01 01 05"),  # SETUP without elements
    h("08 01 81 07 29 05 18 03 01 0C 1E"),  # CONNECT with date/time
    h("08 01 81 07 29 03 18 03 01"),  # CONNECT, date only
    h("08 01 81 6E 27 01 81"),  # NOTIFY
    h("08 01 01 4D 08 02 80 9F"),  # RELEASE, cause 31
    h("08 01 81 5A 08 02 82 E6"),  # RELEASE COMPLETE, cause 102
    h("08 01 81 5A"),  # RELEASE COMPLETE without cause
    h("08 01 81 03 1E 02 81 88"),  # PROGRESS
    h("08 01 81 22 08 02 80 D1"),  # RESUME REJECT
    h("08 02 80 05 45 08 02 80 90"),  # two-octet call reference
    h("08 00 62 1C 03 91 A1 00"),  # dummy call reference, FACILITY
    h("08 01 81 0F FF FF"),  # element with a length beyond the end
    h("08 01 81 45 08"),  # cause element without its length
    h("08 FF 81"),  # call-reference length beyond the end
] + [bytes([0x08, 0x01, 0x81, t]) for t in (0x01, 0x02, 0x0D, 0x0F, 0x28, 0x2D, 0x2E, 0x33, 0x62, 0x7B)]

# Q.921 control octets: I, RR, RNR, REJ, SABME(P), DM(F), UI, DISC(P), UA(F), FRMR, XID, unknown.
CONTROLS = [0x00, 0x01, 0x05, 0x09, 0x7F, 0x1F, 0x03, 0x53, 0x73, 0x87, 0xAF, 0x0B, 0xFF]

FRAMES = [
    h("02 01 7F"),  # SABME
    h("FC FF 03"),  # UI, TEI management
    h("FC FF 03 0F 12 34 01 FF"),  # TEI identity request
    h("FE FF 03 0F 12 34 02 81"),  # TEI identity assigned
    h("00 81 01 05"),  # RR, network side
    h(""), h("02"), h("02 01"),
] + [bytes([0x02, 0x81, c]) for c in CONTROLS] \
  + [h("02 81 00 02") + m for m in MESSAGES] \
  + [h("02 81 03") + m for m in MESSAGES[:4]] \
  + [h("02 81 08 08 01 81 45")]  # octets 4 and 5 both 0x08


# Frames for the detail decoder beyond those above: elements with their
# fields, shifts, and the components of the Facility element.
DETAIL_FRAMES = [h("02 81 00 00") + h(m) for m in (
    "08 01 01 05 04 04 88 90 21 C8 18 03 A9 83 81 6D 04 A0 50 31 32 7C 04 08 C0 90 A1 7D 03 91 5E 81",
    "08 01 81 07 29 06 1A 03 02 09 10 2A 4C 06 01 80 31 32 33 34 28 05 48 61 6C 6C 6F 34 01 01",
    "08 01 01 05 74 05 01 03 8F 31 32 76 03 81 35 36 78 05 A1 31 32 33 34 47 03 81 31 32 4A 01 81",
    "08 01 81 4D 9D 02 01 FF 08 02 80 90 96 08 02 80 90 95 D2 A0 BF",
    "08 01 81 62 1C 15 91 A1 12 02 01 01 02 01 22 30 0A A1 05 30 03 02 01 01 82 01 00",
    "08 01 81 4D 1C 0D 91 A1 0A 02 01 04 02 01 24 30 02 81 00",
    "08 01 81 62 1C 0B 91 A2 08 02 01 05 30 03 02 01 0D 1C 09 91 A3 06 02 01 07 02 01 03",
    "08 01 81 62 1C 08 91 A4 05 05 00 81 01 01 1C 05 91 A1 80 00 00",
    "08 00 46 79 01 87", "08 01 01 60 00 02 81 05", "08 01 01 20 7E 04 04 48 69 21", "40 01 01 05 AA",
)] + [h("00 81 97 01 02 0A 05 01"), h("02 81 BF 82 80 00 03 05 01 07"), h("40 83 00 00 AA BB")]


def indication(record, command=0xFF, subcommand=0x82, long_form=False, total=None):
    body = struct.pack("<HBBHI4sII", 0, command, subcommand, 1, 1, b"AVM!", 0, 1)[2:]
    if long_form or len(record) >= 255:
        body += b"\xFF" + struct.pack("<H", len(record))
    else:
        body += bytes([len(record)])
    body += record
    size = total if total is not None else len(body) + 2
    return struct.pack("<H", size) + body


def pcap(linktype, records, snaplen=65535, big_endian=False, nanosec=False):
    e = ">" if big_endian else "<"
    magic = 0xA1B23C4D if nanosec else 0xA1B2C3D4
    out = struct.pack(e + "IHHiIII", magic, 2, 4, 0, 0, snaplen, linktype)
    for i, (data, orig) in enumerate(records):
        out += struct.pack(e + "IIII", 1709294400 + i, 1000 * i, len(data), orig if orig else len(data)) + data
    return out


def lapd_header(packet_type, network_side, protocol=0x0030):
    return struct.pack(">HHH8sH", packet_type, 0x20FD, 1, bytes([1 if network_side else 0]) + bytes(7), protocol)


def sll2_header(packet_type, network_side, protocol=0x0030):
    return struct.pack(">HHIHBB8s", protocol, 0, 1, 0x20FD, packet_type, 1, bytes([1 if network_side else 0]) + bytes(7))


def pcapng(linktype, frames, tsresol=None, ts_high=0):
    def block(btype, body):
        body += bytes(-len(body) % 4)
        length = len(body) + 12
        return struct.pack("<II", btype, length) + body + struct.pack("<I", length)

    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    options = b""
    if tsresol is not None:
        options = struct.pack("<HHB3x", 9, 1, tsresol) + struct.pack("<HH", 0, 0)
    out += block(1, struct.pack("<HHI", linktype, 0, 262144) + options)
    for i, data in enumerate(frames):
        out += block(6, struct.pack("<IIIII", 0, ts_high, 1000 * i, len(data), len(data)) + data)
    return out


def calls_input(frames):
    """A fuzz_calls input: per frame its direction and a pause of 0.4 s, its length and its octets."""
    return b"".join(bytes([(4 << 2) | direction, len(frame)]) + frame for direction, frame in frames if len(frame) < 256)


def seeds():
    for frame in FRAMES:
        for direction in (0, 1):
            put("fuzz_layer2", bytes([direction]) + frame)
            put("fuzz_router", bytes([direction]) + frame)
            put("fuzz_details", bytes([direction]) + frame)
    for frame in DETAIL_FRAMES:
        for direction in (0, 1):
            put("fuzz_details", bytes([direction]) + frame)
    # A router input with its own time: the largest and the smallest a capture can carry.
    put("fuzz_router", b"\x02" + struct.pack("<q", 2**63 - 1) + FRAMES[-1])
    put("fuzz_router", b"\x03" + struct.pack("<q", -2**63) + FRAMES[-1])
    # A call of every frame above, each from both sides, and a record cut short.
    put("fuzz_calls", calls_input([(d, f) for f in FRAMES for d in (0, 1)]))
    put("fuzz_calls", calls_input([(0, FRAMES[-1])])[:-3])

    for message in MESSAGES:
        for direction in (0, 1):
            put("fuzz_layer3", bytes([direction]) + message)

    sample_frame = h("02 81 00 02") + MESSAGES[1]
    for record in (h("80 08") + sample_frame, h("00 00") + FRAMES[1], h("80 08"), h("80")):
        put("fuzz_trace_indication", indication(record))
    put("fuzz_trace_indication", indication(h("00 00") + bytes(range(256)) * 2))  # long form
    put("fuzz_trace_indication", indication(h("80 08") + FRAMES[2], long_form=True))  # long form, short record
    put("fuzz_trace_indication", indication(h("80 08") + FRAMES[2], subcommand=0x81))  # a CONF
    put("fuzz_trace_indication", indication(h("80 08") + FRAMES[2], command=0x41))
    put("fuzz_trace_indication", indication(b"", long_form=True)[:26])  # long form without its length

    lapd = [(lapd_header(4, False) + f, 0) for f in (FRAMES[0], FRAMES[4], sample_frame)]
    lapd.append((lapd_header(0, True) + FRAMES[2], 0))
    put("fuzz_capture", pcap(177, lapd))
    put("fuzz_capture", pcap(177, lapd, big_endian=True, nanosec=True))
    put("fuzz_capture", pcap(177, [(lapd_header(4, False) + sample_frame[:6], len(sample_frame) + 16)], snaplen=22))
    put("fuzz_capture", pcap(177, lapd)[:-10])  # cut in the middle of a record
    put("fuzz_capture", pcap(177, [(b"\x00\x04", 0)]))  # record shorter than the pseudo-header
    put("fuzz_capture", pcap(203, [(f, 0) for f in (FRAMES[1], sample_frame, b"")]))
    put("fuzz_capture", pcap(113, [(lapd_header(0, False) + FRAMES[0], 0),
                                   (lapd_header(0, False, protocol=0x0800) + b"\x45" * 20, 0)]))
    put("fuzz_capture", pcap(1, [(b"\xff" * 14, 0)]))  # Ethernet: no LAPD
    put("fuzz_capture", pcapng(177, [lapd_header(4, False) + sample_frame, lapd_header(0, True) + FRAMES[2]]))
    put("fuzz_capture", pcapng(276, [sll2_header(0, False) + FRAMES[0], sll2_header(4, False, 0x86DD) + b"\x60" * 8],
                               tsresol=9))
    put("fuzz_capture", pcapng(203, [sample_frame], tsresol=0x89, ts_high=0xFFFFFFFF))
    put("fuzz_capture", b"not a capture at all\n")


def from_capture(path):
    """The frames of a classic pcap file (link type 177 or 203) and their layer-3 parts."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) <= 4096:
        put("fuzz_capture", data)
    e = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    linktype = struct.unpack(e + "I", data[20:24])[0]
    offset = 24
    session = []
    while offset + 16 <= len(data):
        _, _, incl, _ = struct.unpack(e + "IIII", data[offset:offset + 16])
        record = data[offset + 16:offset + 16 + incl]
        offset += 16 + incl
        frame = record[16:] if linktype == 177 else record
        direction = 0
        if linktype == 177 and len(record) >= 16:
            received = struct.unpack(">H", record[0:2])[0] not in (3, 4)
            network_station = record[6] != 0
            direction = 1 if received != network_station else 0
        session.append((direction, frame))
        put("fuzz_layer2", bytes([direction]) + frame)
        put("fuzz_router", bytes([direction]) + frame)
        put("fuzz_details", bytes([direction]) + frame)
        put("fuzz_trace_indication", indication((b"\x80\x08" if direction else b"\x00\x00") + frame))
        cut = frame[4:] if len(frame) >= 7 and frame[4] == 8 else frame[3:] if len(frame) >= 7 and frame[3] == 8 else b""
        if cut:
            put("fuzz_layer3", bytes([direction]) + cut)
    # The whole capture as one run of frames, and in runs of 40.
    put("fuzz_calls", calls_input(session))
    for first in range(0, len(session), 40):
        put("fuzz_calls", calls_input(session[first:first + 40]))


if __name__ == "__main__":
    seeds()
    for capture in sys.argv[1:]:
        from_capture(capture)
