#!/usr/bin/env python3
"""Writes the vault's known answers: for each machine below, the kernel files
that show its identity, a payload, the vault that holds the payload under the
machine's legacy key, and the digests and keys the program must derive.

Everything is computed here from the appliance's rules, with Python's own
BLAKE2b and an XSalsa20-Poly1305 secret box written out below, so the answers
share no code with the program or with its test fixtures. The tests only read
what this script wrote; run it again (python3 make_known_answers.py) only when
a machine below changes, and check the results in.

Per machine folder:
  velk_serial, velk_internal_netif_num, velk_mac_addresses, cpuinfo
      the files as the kernel shows them (/proc/sys/kernel/..., /proc/cpuinfo)
  payload   the 496 bytes the vault holds
  Sone.9    the 512-byte vault: Poly1305 tag, then the encrypted payload
  answers   lines "NAME LENGTH HEX": the machine digests at several lengths,
            the nonce and the legacy key
"""

import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))

SERIAL_MAX_BYTES = 35
PAYLOAD_BYTES = 496
KEY_PART_BYTES = 16
CLOCK_RATE_MARKS = (b"cpu MHz\t\t:", b"bogomips\t:")


def cpu_block(core, model, mhz):
    return (
        f"processor\t: {core}\n"
        "vendor_id\t: GenuineIntel\n"
        "cpu family\t: 6\n"
        f"model name\t: {model}\n"
        f"cpu MHz\t\t: {mhz:.3f}\n"
        "cache size\t: 4096 KB\n"
        f"bogomips\t: {2 * mhz:.2f}\n"
        "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr\n"
        "\n"
    ).encode()


MACHINES = {
    # An ordinary two-port appliance.
    "two_ports": {
        "velk_serial": b"2041VLK007311\n",
        "velk_internal_netif_num": b"2\n",
        "velk_mac_addresses": b"0011326a0b01\n0011326a0b02\n",
        "cpuinfo": cpu_block(0, "Intel(R) Celeron(R) J4125 CPU @ 2.00GHz", 1996.8)
        + cpu_block(1, "Intel(R) Celeron(R) J4125 CPU @ 2.00GHz", 2700.0),
    },
    # The edges of the rules: a serial longer than what is read of it, MAC
    # addresses in mixed case and a line after the last interface, a one-tab
    # "cpu MHz" line (kept), a clock mark inside another line (left out) and a
    # last line without its line end.
    "edges": {
        "velk_serial": b"1930PQN0123456789ABCDEFGHIJKLMNOPQRSTUV\n",
        "velk_internal_netif_num": b"3\n",
        "velk_mac_addresses": b"00113232AABB\n0011323aaBbC\n0A0b0C0d0E0f\nnot an address\n",
        "cpuinfo": b"processor\t: 0\n"
        b"model name\t: Velk cpu MHz\t\t: 1200 edition\n"
        b"cpu MHz\t: 800.000\n"
        b"cpu MHz\t\t: 800.000\n"
        b"bogomips\t: 1600.00\n"
        b"flags\t\t: fpu vme",
    },
}


def blake2b(data, length):
    return hashlib.blake2b(data, digest_size=length).digest()


def serial_material(files):
    return files["velk_serial"][:SERIAL_MAX_BYTES].split(b"\n", 1)[0]


def mac_material(files):
    count = int(files["velk_internal_netif_num"])
    lines = files["velk_mac_addresses"].split(b"\n")[:count]
    assert all(len(line) == 12 for line in lines)
    return b"".join(bytes.fromhex(line.decode()) for line in lines)


def cpuinfo_material(files):
    lines = files["cpuinfo"].splitlines(keepends=True)
    return b"".join(l for l in lines if not any(m in l for m in CLOCK_RATE_MARKS))


# XSalsa20-Poly1305, as libsodium's crypto_secretbox_easy combines them.

MASK = 0xFFFFFFFF
SIGMA = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]  # "expand 32-byte k"


def words(data):
    return [int.from_bytes(data[i : i + 4], "little") for i in range(0, len(data), 4)]


def salsa20_rounds(x):
    def rotl(v, c):
        v &= MASK
        return ((v << c) & MASK) | (v >> (32 - c))

    def quarter(a, b, c, d):
        x[b] ^= rotl(x[a] + x[d], 7)
        x[c] ^= rotl(x[b] + x[a], 9)
        x[d] ^= rotl(x[c] + x[b], 13)
        x[a] ^= rotl(x[d] + x[c], 18)

    for _ in range(10):
        quarter(0, 4, 8, 12)  # columns
        quarter(5, 9, 13, 1)
        quarter(10, 14, 2, 6)
        quarter(15, 3, 7, 11)
        quarter(0, 1, 2, 3)  # rows
        quarter(5, 6, 7, 4)
        quarter(10, 11, 8, 9)
        quarter(15, 12, 13, 14)
    return x


def salsa20_input(key, sixteen):
    k, n = words(key), words(sixteen)
    return [SIGMA[0], *k[:4], SIGMA[1], *n, SIGMA[2], *k[4:], SIGMA[3]]


def hsalsa20(key, nonce16):
    x = salsa20_rounds(salsa20_input(key, nonce16))
    return b"".join(x[i].to_bytes(4, "little") for i in (0, 5, 10, 15, 6, 7, 8, 9))


def salsa20_stream(key, nonce8, length):
    out = b""
    counter = 0
    while len(out) < length:
        start = salsa20_input(key, nonce8 + counter.to_bytes(8, "little"))
        x = salsa20_rounds(list(start))
        out += b"".join(((a + b) & MASK).to_bytes(4, "little") for a, b in zip(x, start))
        counter += 1
    return out[:length]


def xsalsa20_stream(key, nonce24, length):
    return salsa20_stream(hsalsa20(key, nonce24[:16]), nonce24[16:], length)


def poly1305(key, message):
    r = int.from_bytes(key[:16], "little") & 0x0FFFFFFC0FFFFFFC0FFFFFFC0FFFFFFF
    s = int.from_bytes(key[16:], "little")
    p = (1 << 130) - 5
    acc = 0
    for i in range(0, len(message), 16):
        acc = (acc + int.from_bytes(message[i : i + 16] + b"\x01", "little")) * r % p
    return ((acc + s) & ((1 << 128) - 1)).to_bytes(16, "little")


def secretbox(message, nonce, key):
    stream = xsalsa20_stream(key, nonce, 32 + len(message))
    cipher = bytes(m ^ k for m, k in zip(message, stream[32:]))
    return poly1305(stream[:32], cipher) + cipher


def check_primitives():
    # RFC 8439, 2.5.2.
    key = bytes.fromhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b")
    tag = poly1305(key, b"Cryptographic Forum Research Group")
    assert tag.hex() == "a8061dc1305136c6c22b8baf0c0127a9", tag.hex()
    # Bernstein's Salsa20 paper, section 10: the expansion of k0 = 1..16,
    # k1 = 201..216 and n = 101..116.
    k = bytes(range(1, 17)) + bytes(range(201, 217))
    x = salsa20_input(k, bytes(range(101, 117)))
    block = b"".join(((a + b) & MASK).to_bytes(4, "little")
                     for a, b in zip(salsa20_rounds(list(x)), x))
    assert list(block[:8]) == [69, 37, 68, 39, 41, 15, 107, 193], list(block[:8])


def main():
    check_primitives()
    for name, files in MACHINES.items():
        folder = os.path.join(HERE, name)
        os.makedirs(folder, exist_ok=True)
        serial, macs, cpuinfo = serial_material(files), mac_material(files), cpuinfo_material(files)
        digests = []
        for label, material, lengths in (
            ("serial", serial, (16, 24, 32, 64)),
            ("mac", macs, (16, 32, 64)),
            ("cpuinfo", cpuinfo, (16, 32, 64)),
        ):
            digests += [(label, n, blake2b(material, n)) for n in lengths]
        nonce = blake2b(serial, 24)
        legacy_key = blake2b(
            blake2b(serial, KEY_PART_BYTES)
            + blake2b(macs, KEY_PART_BYTES)
            + blake2b(cpuinfo, KEY_PART_BYTES),
            32,
        )
        digests += [("nonce", 24, nonce), ("legacy_key", 32, legacy_key)]
        payload = hashlib.shake_256(b"vault payload of " + name.encode()).digest(PAYLOAD_BYTES)
        vault = secretbox(payload, nonce, legacy_key)
        assert len(vault) == 512

        for file_name, content in files.items():
            with open(os.path.join(folder, file_name), "wb") as out:
                out.write(content)
        with open(os.path.join(folder, "payload"), "wb") as out:
            out.write(payload)
        with open(os.path.join(folder, "Sone.9"), "wb") as out:
            out.write(vault)
        with open(os.path.join(folder, "answers"), "w") as out:
            for label, n, digest in digests:
                out.write(f"{label} {n} {digest.hex()}\n")


if __name__ == "__main__":
    main()
