"""The counter library as a monitoring host loads it (dlopen, through
ctypes), against a real server while a real client downloads and uploads:
each sample is the performance object byte for byte (header, counter
definitions, the instance "Daemon", the values and their sums), built here
from the server's block independently of the library; every kind of
request name and a buffer one byte too small; zeros once the server is
down; the texts registered at install and put back at uninstall; a pipe
that another account put at the block's name holds no collection."""

import ctypes
import io
import os
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, plant_fifo, release_fifo, wait_for  # noqa: E402

RAW, RATE = 0x00010000, 0x10410400
# k: type, scale, block slots (byte offsets) added up.
COUNTERS = [
    (RAW, 0, (0,)), (RAW, 0, (4,)), (RAW, 0, (8,)), (RATE, 1, (0,)), (RAW, -2, (12,)),
    (RAW, -3, (16,)), (RATE, 1, (16,)), (RAW, -3, (20,)), (RAW, -1, (24,)), (RAW, -1, (28,)),
    (RAW, -1, (24, 28)), (RAW, 0, (32,)), (RAW, 0, (36,)), (RAW, 0, (32, 36)), (RAW, 0, (40,)),
    (RAW, 0, (44,)), (RAW, 0, (40, 44)), (RAW, -3, (48,)), (RAW, -3, (52,)), (RAW, -3, (48, 52)),
    (RAW, 0, (56,)),
]
FIRST_COUNTER, FIRST_HELP = 1848, 1849
DOWNLOAD, UPLOAD = 300000, 200000
SEED_NAMES = b"1\x00System\x001846\x00Spooler\x00\x00"
SEED_HELP = b"3\x00System help\x001847\x00Spooler help\x00\x00"


def expected_sample(block):
    """The 1032 bytes a collection must give for a 68-byte block."""
    slots = struct.unpack("<17I", block)
    out = struct.pack("<12I", 1032, 904, 64, FIRST_COUNTER, 0, FIRST_HELP, 0, 100, 21, 4, 1, 0)
    out += bytes(16)
    for k, (kind, scale, _) in enumerate(COUNTERS):
        out += struct.pack("<5Ii4I", 40, FIRST_COUNTER + 2 * (k + 1), 0, FIRST_HELP + 2 * (k + 1), 0,
                           scale, 100, kind, 4, 4 + 4 * k)
    out += struct.pack("<3Ii2I", 40, 0, 0, -1, 24, 14) + "Daemon\0".encode("utf-16-le") + bytes(2)
    out += struct.pack("<I", 88)
    for _, _, sources in COUNTERS:
        out += struct.pack("<I", sum(slots[s // 4] for s in sources) & 0xffffffff)
    assert len(out) == 1032
    return out


def enc(data):
    """Bytes as the registry file writes them."""
    return "".join("%%%02X" % b if b in (0x25, 0x5c, 0x20) or b < 0x20 or b == 0x7f else chr(b)
                   for b in data)


def registry_seed_dword(value):
    return enc(struct.pack("<I", value))


def registry_seed():
    """A registry file holding Perflib as a system with a few texts has it."""
    perflib = "SOFTWARE\\Microsoft\\Windows%20NT\\CurrentVersion\\Perflib"
    lines = ["VeltoRegistry 1", "K "]
    parts = perflib.split("\\")
    lines += ["K " + "\\".join(parts[:i]) for i in range(1, len(parts))]
    lines += ["K " + perflib,
              "V Last%20Counter 4 " + registry_seed_dword(1846),
              "V Last%20Help 4 " + registry_seed_dword(1847),
              "K " + perflib + "\\009",
              "V Counter 7 " + enc(SEED_NAMES),
              "V Help 7 " + enc(SEED_HELP)]
    return "\n".join(lines) + "\n", enc(SEED_NAMES), enc(SEED_HELP)


def wide(text):
    if text is None:
        return None
    codes = list(text.encode("utf-16-le"))
    units = [codes[i] | codes[i + 1] << 8 for i in range(0, len(codes), 2)]
    return (ctypes.c_uint16 * (len(units) + 1))(*units, 0)


class PerfCountersTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        library = os.environ.get("VELTO_PERF_COUNT_LIBRARY")
        if not library:
            self.skipTest("VELTO_PERF_COUNT_LIBRARY names no library")
        self.registry = os.path.join(self.root, "registry.dat")
        seed, self.seed_names, self.seed_help = registry_seed()
        with open(self.registry, "w") as f:
            f.write(seed)
        # The library reads both where the host's environment says.
        for name, value in (("VELTO_REGISTRY", self.registry), ("VELTO_RUNTIME_DIR", self.runtime)):
            old = os.environ.get(name)
            os.environ[name] = value
            self.addCleanup(lambda n=name, o=old: os.environ.pop(n) if o is None else os.environ.__setitem__(n, o))
        self.lib = ctypes.CDLL(library)
        self.lib.CollectVeltoPerfData.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                                  ctypes.POINTER(ctypes.c_uint32),
                                                  ctypes.POINTER(ctypes.c_uint32)]
        self.lib.CollectVeltoPerfData.restype = ctypes.c_uint32
        self.lib.OpenVeltoPerfData.argtypes = [ctypes.c_void_p]
        self.lib.OpenVeltoPerfData.restype = ctypes.c_uint32
        self.lib.InstallCounters.restype = ctypes.c_int32
        self.lib.UninstallCounters.restype = ctypes.c_int32

        self.serve_bob({"down.bin": os.urandom(DOWNLOAD), "huge.bin": 1 << 30}, start=False)

    def collect(self, name="Global", size=2048):
        """(result, bytes written, objects, how far the pointer moved, data)."""
        buffer = ctypes.create_string_buffer(size)
        start = ctypes.addressof(buffer)
        at = ctypes.c_void_p(start)
        count, objects = ctypes.c_uint32(size), ctypes.c_uint32(77)
        name = wide(name)
        rc = self.lib.CollectVeltoPerfData(ctypes.cast(name, ctypes.c_void_p) if name is not None else None,
                                           ctypes.byref(at), ctypes.byref(count), ctypes.byref(objects))
        return rc, count.value, objects.value, (at.value or start) - start, buffer.raw[:count.value]

    def block(self):
        with open(self.perf_block, "rb") as f:
            return f.read()

    def matching_sample(self):
        """A sample taken between two equal reads of the block, checked
        against it byte for byte; the block is returned."""
        for _ in range(50):
            before = self.block()
            rc, count, objects, moved, data = self.collect()
            if self.block() != before:
                continue  # rewritten meanwhile
            self.assertEqual((rc, count, objects, moved), (0, 1032, 1, 1032))
            expected = expected_sample(before)
            for at in range(0, 1032, 4):
                self.assertEqual(data[at:at + 4], expected[at:at + 4], "offset %d" % at)
            return struct.unpack("<17I", before)
        self.fail("the block never held still")

    def test_samples_follow_a_real_server_and_its_transfers(self):
        self.assertEqual(self.lib.InstallCounters(), 0)
        self.assertEqual(self.lib.OpenVeltoPerfData(None), 0)
        # No server yet: zeros.
        rc, count, _, _, data = self.collect()
        self.assertEqual((rc, count), (0, 1032))
        self.assertEqual(data, expected_sample(bytes(68)))

        self.start_bob_server()
        ftp = self.bob()
        got = bytearray()
        ftp.retrbinary("RETR down.bin", got.extend)
        ftp.storbinary("STOR up.bin", io.BytesIO(b"u" * UPLOAD))
        held = ftp.transfercmd("RETR huge.bin")  # running while we sample
        self.addCleanup(held.close)
        def transfers_shown():
            slots = self.matching_sample()
            return slots if (slots[6], slots[7], slots[9]) == (1, 1, 1) else None
        slots = wait_for(transfers_shown, 15)
        self.assertTrue(slots, "the block never showed the transfers")
        self.assertEqual((slots[2], slots[4], slots[12], slots[13]), (1, 1, DOWNLOAD // 1024, UPLOAD // 1024))

        # Every way of asking, and a buffer one byte short.
        for name, collects in (("Global", True), ("global", True), (None, True), ("", True),
                               ("2 1848 9", True), ("Costly", False), ("Foreign", False),
                               ("2 9", False), ("1849", False)):
            rc, count, objects, moved, _ = self.collect(name)
            self.assertEqual((rc, count, objects, moved), (0, 1032, 1, 1032) if collects else (0, 0, 0, 0), name)
        self.assertEqual(self.collect(size=1031)[:4], (234, 0, 0, 0))

        held.close()
        ftp.close()
        code, _ = self.run_switch("/S", timeout=30)
        self.assertEqual(code, 0)
        self.assertTrue(wait_for(lambda: not os.path.exists(self.perf_block), 15))
        rc, count, _, _, data = self.collect()
        self.assertEqual((rc, count), (0, 1032))
        self.assertEqual(data, expected_sample(bytes(68)), "zeros once the server is down")
        self.assertEqual(self.lib.CloseVeltoPerfData(), 0)

        with open(self.registry) as f:
            installed = f.read()
        self.assertIn("1848%00Velto%20FTP%20Server%00", installed)
        self.assertIn("Library 1 " + os.environ["VELTO_PERF_COUNT_LIBRARY"].replace(" ", "%20"), installed)
        self.assertEqual(self.lib.UninstallCounters(), 0)
        with open(self.registry) as f:
            restored = f.read()
        self.assertIn("V Counter 7 " + self.seed_names + "\n", restored)
        self.assertIn("V Help 7 " + self.seed_help + "\n", restored)
        self.assertIn("V Last%20Counter 4 " + registry_seed_dword(1846) + "\n", restored)
        self.assertIn("V Last%20Help 4 " + registry_seed_dword(1847) + "\n", restored)
        self.assertNotIn("Velto-Counters", restored)

    def test_a_pipe_at_the_blocks_name_holds_no_collection(self):
        # Another account took the name before any server ran; opening a
        # pipe waits for its writer.
        self.assertEqual(self.lib.InstallCounters(), 0)
        plant_fifo(self.perf_block)
        self.addCleanup(release_fifo, self.perf_block)
        collected = []
        worker = threading.Thread(target=lambda: collected.append(self.collect()), daemon=True)
        worker.start()
        worker.join(10)
        if worker.is_alive():
            release_fifo(self.perf_block)
            worker.join(10)
            self.fail("the collection waits on the pipe")
        rc, count, _, _, data = collected[0]
        self.assertEqual((rc, count), (0, 1032))
        self.assertEqual(data, expected_sample(bytes(68)), "no server: zeros")

        # The server takes the name: the same library now shows its block.
        self.start_bob_server()
        self.assertTrue(wait_for(lambda: self.matching_sample()[14] > 0, 15), "the server's sockets never showed")
        self.assertEqual(self.lib.CloseVeltoPerfData(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
