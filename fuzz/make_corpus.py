#!/usr/bin/env python3
"""Writes the seed corpus of both fuzz targets into corpus/<target>/.

Editor inputs: byte 0 picks the width (index into 0, 1, 2, 3, 4, 5, 7, 10, 80,
65535), byte 1 is terminal (bit 0), skip_empty_history (bit 1) and the prompt
(bits 2 and up: "", "asdf\\n", coloured, longer than the width, three lines,
"λ→ ", coloured wide characters);
then, before each read, one byte: bits 0-1 the kind of read (0 the driven
loop, 1 the record's read_line_utf8, 2 the record's read_line, 3 the one-shot
read_line_utf8), the other bits shift the prompt. The keys follow.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

W0, W1, W2, W3, W4, W5, W7, W10, W80, WBIG = range(10)
ESC = b"\x1b"
UP, DOWN, RIGHT, LEFT = ESC + b"[A", ESC + b"[B", ESC + b"[C", ESC + b"[D"
HOME, END = ESC + b"[H", ESC + b"[F"
VT_HOME, VT_END = ESC + b"[1~", ESC + b"[4~"
INSERT, DELETE = ESC + b"[2~", ESC + b"[3~"
CTRL_RIGHT, CTRL_LEFT = ESC + b"[1;5C", ESC + b"[1;5D"
DRIVEN, REAL, REAL_STRING, ONE_SHOT = 0, 1, 2, 3


def editor(width, terminal, prompt, reads, skip=False):
    head = bytes([width, (1 if terminal else 0) | (2 if skip else 0) | (prompt << 2)])
    body = b"".join(bytes([mode]) + keys for mode, keys in reads)
    return head + body


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


key_input = {
    "ascii": b"hello, world\n",
    "controls": bytes(range(0, 32)) + b"\x7f",
    "two_byte": "é ñ ÿ".encode(),
    "three_byte": "€ 한 \u2028".encode(),
    "four_byte": "😀 𝄞".encode(),
    "five_six_seven": b"\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80\xfe\x80\x80\x80\x80\x80\x80",
    "ff_lead": b"\xff\xbf\xbf\xbf\xbf\xbf\xbfa\xff",
    "stray_continuation": b"\x80\xbfa\xbf",
    "truncated_end": b"a\xe2\x82",
    "broken_middle": b"\xe2\x28\xa1\xf0\x90\x28\xbc",
    "overlong": b"\xc0\x80\xc1\xbf\xe0\x80\xaf\xc0\x9b",
    "surrogate": b"\xed\xa0\x80\xed\xbf\xbf",
    "max_values": b"\xf4\x8f\xbf\xbf\xf4\x90\x80\x80\xfd\xbf\xbf\xbf\xbf\xbf",
    "nul_bytes": b"\x00a\x00\xc3\x00",
    "lone_lead_bytes": bytes(range(0xC0, 0x100)),
    "escape_keys": UP + CTRL_RIGHT + VT_HOME + b"\x1b",
}
for name, data in key_input.items():
    write("key_input", name, data)

seqs = [UP, DOWN, RIGHT, LEFT, HOME, END, VT_HOME, VT_END, INSERT, DELETE, CTRL_RIGHT, CTRL_LEFT]
editor_inputs = {
    "plain_enter": editor(W80, True, 0, [(REAL, b"hello\r")]),
    "asdf_prompt": editor(W80, True, 1, [(REAL, b"hi\r")]),
    "coloured_prompt_wrap": editor(W10, True, 2, [(DRIVEN, b"abcdefghijklmnopqrstuvwxyz\r")]),
    "long_prompt": editor(W10, True, 3, [(DRIVEN, b"xyz" + LEFT + b"q\r")]),
    "three_line_prompt": editor(W4, True, 4, [(DRIVEN, b"abcdefgh" + HOME + b"Z\r")]),
    "every_sequence": editor(W80, True, 0, [(DRIVEN, b"ab cd ef" + b"".join(seqs) + b"x\r")]),
    "every_sequence_real": editor(W10, True, 2, [(REAL, b"ab cd ef" + b"".join(seqs) + b"x\r")]),
    "vt_home_end": editor(W80, True, 0, [(DRIVEN, b"middle" + VT_HOME + b"<" + VT_END + b">\r")]),
    "ctrl_keys": editor(W80, True, 0, [(DRIVEN, b"one two three\x01X\x05Y\x08\x7f\x17\x15abc\r")]),
    "word_moves": editor(W7, True, 2, [(DRIVEN, b"foo.bar baz_q" + CTRL_LEFT * 3 + CTRL_RIGHT * 2 + b"!\r")]),
    "ctrl_w_last_word": editor(W80, True, 0, [(DRIVEN, b"git commit -m x\x17\x17\r")]),
    "overwrite": editor(W80, True, 0, [(DRIVEN, b"abcdef" + HOME + INSERT + b"XY" + INSERT + b"Z\r")]),
    "delete_right": editor(W80, True, 0, [(DRIVEN, b"abc" + HOME + DELETE * 4 + b"\r")]),
    "ctrl_l": editor(W10, True, 3, [(DRIVEN, b"some text that wraps around\x0c" + LEFT * 5 + b"\x0c\r")]),
    "ctrl_z": editor(W80, True, 2, [(DRIVEN, b"before\x1a" + LEFT + b"after\x1a\r")]),
    "ctrl_z_real": editor(W5, True, 4, [(REAL, b"suspended line\x1a\r")]),
    "history_walk": editor(W80, True, 0, [
        (DRIVEN, b"first\r"), (REAL, b"second\r"), (DRIVEN, b"\r"),
        (REAL, UP + UP + UP + UP + DOWN + b"!" + UP + DOWN + DOWN + b"\r")]),
    "history_skip_empty": editor(W80, True, 0, [
        (REAL, b"one\r"), (REAL, b"\r"), (DRIVEN, b"\r"), (DRIVEN, UP + UP + UP + b"\r")], skip=True),
    "history_edit_copy": editor(W10, True, 1, [
        (DRIVEN, b"keep\r"), (DRIVEN, UP + b"\x08\x08" + DOWN + UP + b"\r"), (REAL, UP + UP + b"\r")]),
    "not_terminal": editor(W80, False, 0, [(REAL, b"piped" + LEFT + b"x\r"), (DRIVEN, b"two\n")]),
    "not_terminal_history": editor(W0, False, 1, [(DRIVEN, b"a\n"), (DRIVEN, UP + b"\x0c\x1a\n")]),
    "width_0": editor(W0, True, 2, [(DRIVEN, b"x" * 100 + b"\r")]),
    "width_1": editor(W1, True, 4, [(DRIVEN, b"abc" + LEFT + LEFT + b"\x17\r")]),
    "width_2": editor(W2, True, 3, [(REAL, b"abcde" + HOME + END + b"\r")]),
    "width_big": editor(WBIG, True, 3, [(DRIVEN, b"wide screen" + HOME + b"\r")]),
    "exact_margin": editor(W10, True, 0, [(DRIVEN, b"0123456789" + LEFT + RIGHT + b"\r")]),
    "exact_margin_prompt": editor(W10, True, 2, [(DRIVEN, b"01234567" + b"\x08" + b"8\r")]),
    "long_line": editor(W80, True, 2, [(DRIVEN, b"abcdefghij " * 60 + HOME + CTRL_RIGHT * 5 + b"\x17\r")]),
    "multibyte": editor(W10, True, 0, [(DRIVEN, "é€😀ÿ".encode() * 5 + LEFT * 3 + b"\x08\r")]),
    "malformed_utf8": editor(W80, True, 0, [(DRIVEN, b"a\xc3b\r"), (DRIVEN, b"\xbfz\r")]),
    "seven_byte_forms": editor(W80, True, 0, [(REAL, b"\xfc\x84\x80\x80\x80\x80\xfe\x81\x80\x80\x80\x80\x9b\r")]),
    "truncated_utf8_eof": editor(W80, True, 0, [(DRIVEN, b"ab\xe2\x82")]),
    "eof_mid_escape": editor(W80, True, 0, [(DRIVEN, b"ab\x1b[1;5")]),
    "eof_after_esc_real": editor(W80, True, 2, [(REAL, b"ab\x1b")]),
    "ctrl_d_ctrl_c_nul": editor(W80, True, 0, [(DRIVEN, b"a\x04"), (REAL, b"b\x03"), (DRIVEN, b"c\x00")]),
    "unknown_sequences": editor(W80, True, 0, [
        (DRIVEN, ESC + ESC + b"[A" + ESC + b"OA" + ESC + b"[5~" + ESC + b"[1;2C" + ESC + b"[2;5~"
         + ESC + "Ű".encode() + b"A" + ESC + "ś".encode() + b"A" + ESC + b"[\xc5\x9b\r")]),
    "read_kinds": editor(W10, True, 0, [
        (REAL_STRING, "wörd".encode() + b"\r"), (ONE_SHOT, b"fresh\r"), (REAL, UP + b"\r"),
        (DRIVEN | 4, UP + UP + b"\r")]),
    "read_kinds_pipe": editor(W80, False, 1, [
        (ONE_SHOT, b"one shot\n"), (REAL_STRING, b"plain text run\tthen" + LEFT + b"x\n"),
        (REAL | 8, b"abc\x08\x08d" + HOME + b"e\n"), (REAL, b"cut off")]),
    "pipe_fast_path_mixed": editor(W0, False, 0, [
        (REAL, b"abc\xc3\xa9def\x7fgh" + LEFT + b"i\x17jk\x1b[1;5Dl\x15mn\n"),
        (REAL, b"~ !" + b"\x00")]),
    "prompt_rotation": editor(W3, True, 0, [(DRIVEN | 4, b"a\r"), (REAL | 8, b"b\r"),
                                            (REAL_STRING | 12, b"c\r"), (ONE_SHOT | 16, b"d\r")]),
    "ctrl_j": editor(W80, True, 0, [(DRIVEN, b"line\n"), (REAL, b"next\n")]),
    "wide_text": editor(W10, True, 0, [
        (DRIVEN, "漢字かな".encode() * 3 + LEFT * 2 + b"x" + HOME + "中".encode() + END + b"\x7f\r")]),
    "combining_marks": editor(W7, True, 1, [
        (DRIVEN, "e\u0301".encode() * 12 + LEFT * 3 + b"\x7f" + END + "\u20dd".encode() + b"\r")]),
    "emoji_at_the_margin": editor(W5, True, 2, [
        (DRIVEN, b"abc" + "👍".encode() * 4 + LEFT + b"z" + HOME + "\u200d\ufe0f".encode() + b"\r")]),
    "utf8_prompt": editor(W4, True, 5, [(DRIVEN, "λ→".encode() + b"abcdef" + "中".encode() + HOME + b"\r")]),
    "wide_prompt": editor(W7, True, 6, [
        (DRIVEN, "かな".encode() + b"ab" + "\u00ad\u0300".encode() + LEFT * 3 + b"\x17\r"),
        (REAL, "ｆｕｌｌ".encode() + b"\r")]),
    "long_prompt_empty_line": editor(W10, True, 3, [(DRIVEN, LEFT + b"a\x7f" + HOME + b"\x0c\r")]),
}
for name, data in editor_inputs.items():
    write("editor", name, data)
    write("minimal", name, data)  # the minimal redraw's target reads the same streams
