"""Shows what a terminal makes of a byte stream, through pyte (Debian's
python3-pyte): feeds the file named by argv[1] to a screen of the size
argv[2] gives (COLUMNSxROWS) and prints one line per fact, for the console
tests to read:
  R<row> <text>                 each row, 1-based, trailing blanks removed
  C <column> <row>              the cursor, 1-based
  M <autowrap> <cursor shown>   terminal modes, 0 or 1
  G <fg> <bg> <bold>            the attributes text would be written in now
  A <row> <column> <fg> <bg> <bold>   for each row,column pair in argv[3:]
"""
import sys

import pyte
from pyte import modes

columns, rows = (int(v) for v in sys.argv[2].split("x"))
screen = pyte.Screen(columns, rows)
stream = pyte.ByteStream(screen)
with open(sys.argv[1], "rb") as f:
    stream.feed(f.read())

for y in range(rows):
    text = "".join(screen.buffer[y][x].data for x in range(columns)).rstrip()
    print("R%d %s" % (y + 1, text))
print("C %d %d" % (screen.cursor.x + 1, screen.cursor.y + 1))
print("M %d %d" % (int(modes.DECAWM in screen.mode), int(modes.DECTCEM in screen.mode)))
attrs = screen.cursor.attrs
print("G %s %s %d" % (attrs.fg, attrs.bg, int(attrs.bold)))
for spec in sys.argv[3:]:
    row, column = (int(v) for v in spec.split(","))
    c = screen.buffer[row - 1][column - 1]
    print("A %d %d %s %s %d" % (row, column, c.fg, c.bg, int(c.bold)))
