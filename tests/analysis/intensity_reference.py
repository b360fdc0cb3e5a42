#!/usr/bin/python3
"""Reference computation of the measured seismic intensity (1996 method), the SI value and the
peak accelerations of waveform records, written from the formulas with numpy alone. It shares
nothing with the program: its own file parsing, numpy's FFT, and a state-space (matrix
exponential) solution of the oscillator instead of the program's recursion.

usage: intensity_reference.py [--no-si] FILE...   (one JSON object per line)
"""
import json
import math
import re
import sys

import numpy as np


def read_record(path):
    text = open(path, "rb").read().decode("latin-1")
    lines = text.split("\r\n")
    title = None
    for i, line in enumerate(lines):
        if line.startswith("X,Y,"):
            title = i
            break
    if title is None:
        for i, line in enumerate(lines):
            if line.startswith("E-W,N-S,"):
                title = i
                break
    if title is None:
        raise ValueError("no title line")
    header = lines[:title]
    factors = None
    rate = 100.0
    number = r"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"
    for line in header:
        if "Scale Factor" in line:
            m = re.search(r"Y:\s*" + number + r"[^/]*/\s*" + number + r".*Z:\s*" + number + r"[^/]*/\s*" + number, line)
            factors = (float(m.group(1)) / float(m.group(2)), float(m.group(3)) / float(m.group(4)))
        m = re.search(r"Sampling Rate[^0-9]*([0-9.]+)", line)
        if m:
            rate = float(m.group(1))
    rows = []
    for line in lines[title + 1:]:
        if not line:
            continue
        rows.append([int(v) for v in line.split(",")[:3]])
    counts = np.array(rows, dtype=np.float64)
    gal = counts * np.array([factors[0], factors[0], factors[1]])
    gal -= gal.mean(axis=0)
    return gal.T, rate


def jma_filter(f):
    out = np.zeros_like(f)
    p = f > 0
    fp = np.sqrt(1.0 / f[p])
    y = f[p] / 10.0
    fh = (1 + 0.694 * y**2 + 0.241 * y**4 + 0.0557 * y**6 + 0.009664 * y**8 + 0.00134 * y**10
          + 0.000155 * y**12) ** -0.5
    fl = np.sqrt(1 - np.exp(-((f[p] / 0.5) ** 3)))
    out[p] = fp * fh * fl
    return out


def intensity(gal, rate):
    n = gal.shape[1]
    size = 1
    while size < n + math.ceil(20 * rate):
        size *= 2
    freq = np.arange(size // 2 + 1) * rate / size
    filt = jma_filter(freq)
    filtered = np.fft.irfft(np.fft.rfft(gal, size, axis=1) * filt, size, axis=1)[:, :n]
    vector = np.sqrt((filtered**2).sum(axis=0))
    m = math.ceil(0.3 * rate - 1e-9)
    a0 = np.sort(vector)[::-1][m - 1]
    if a0 <= 1e-6:
        return 0.0, None, 0
    raw = 2 * math.log10(a0) + 0.94
    hundredths = math.floor(abs(raw) * 100 + 0.5) * (1 if raw >= 0 else -1)
    return a0, raw, math.floor(hundredths / 10)


def intensity_class(tenths):
    bounds = [(5, "0"), (15, "1"), (25, "2"), (35, "3"), (45, "4"), (50, "5弱"), (55, "5強"), (60, "6弱"), (65, "6強")]
    for bound, name in bounds:
        if tenths < bound:
            return name
    return "7"


def expm2(a):
    w, v = np.linalg.eig(a)
    return (v @ np.diag(np.exp(w)) @ np.linalg.inv(v)).real


def si_value(gal, rate, damping=0.2):
    dt = 1.0 / rate
    periods = np.round(np.arange(0.1, 2.5 + 1e-9, 0.01), 10)
    n = gal.shape[1]
    # z' = A z + B a,  z = (x, v),  B = (0, -1); exact for a linear in each step.
    c0 = np.zeros((len(periods), 2, 2))
    c1 = np.zeros((len(periods), 2, 2))
    phi = np.zeros((len(periods), 2, 2))
    for k, t in enumerate(periods):
        w = 2 * math.pi / t
        a = np.array([[0.0, 1.0], [-w * w, -2 * damping * w]])
        ph = expm2(a * dt)
        ainv = np.linalg.inv(a)
        psi1 = ainv @ (ph - np.eye(2))
        psi2 = ainv @ (psi1 - dt * np.eye(2))
        phi[k] = ph
        c0[k] = psi1 - psi2 / dt
        c1[k] = psi2 / dt
    b = np.array([0.0, -1.0])
    g0 = c0 @ b  # (P, 2)
    g1 = c1 @ b
    horizontal = gal[:2]  # (2, n)
    z = np.zeros((2, len(periods), 2))  # component, period, state
    velocity = np.zeros((n, 2, len(periods)))
    for i in range(1, n):
        z = np.einsum("pij,cpj->cpi", phi, z) + horizontal[:, i - 1, None, None] * g0 + horizontal[:, i, None, None] * g1
        velocity[i] = z[:, :, 1]
    best = 0.0
    for deg in range(180):
        th = math.radians(deg)
        sv = np.abs(math.cos(th) * velocity[:, 0, :] + math.sin(th) * velocity[:, 1, :]).max(axis=0)
        si = float(np.sum(0.5 * (sv[1:] + sv[:-1]) * 0.01) / 2.4)
        best = max(best, si)
    return best


def main(argv):
    with_si = True
    files = []
    for a in argv:
        if a == "--no-si":
            with_si = False
        else:
            files.append(a)
    for path in files:
        gal, rate = read_record(path)
        a0, raw, tenths = intensity(gal, rate)
        out = {
            "file": path,
            "a0": a0,
            "intensity_raw": raw,
            "tenths": tenths,
            "class": intensity_class(tenths),
            "pga": [float(np.abs(c).max()) for c in gal],
        }
        if with_si:
            out["si"] = si_value(gal, rate)
        print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1:])
