#!/usr/bin/env python3
"""Prints what a workbook holds, one line a fact, for the export tests to compare:

    sheet|<name>                       every worksheet, in order
    width|<column letter>|<width>      the first sheet's column widths that were set
    <cell>|<value>|<type>|b=<bold>|s=<size>|f=<fill colour>|c=<font colour>|a=<alignment>|n=<number format>

Cells are the first sheet's cells holding a value or a fill, in row order; <type> is openpyxl's
data type (s text, n number); a fill is its colour or '-' when none.
"""
import sys

import openpyxl


def main(path):
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        print(f"sheet|{sheet.title}")
    sheet = book.worksheets[0]
    for letter, dimension in sorted(sheet.column_dimensions.items()):
        if dimension.customWidth:
            print(f"width|{letter}|{dimension.width:g}")
    for row in sheet.iter_rows():
        for cell in row:
            fill = cell.fill.fgColor.rgb if cell.fill.fill_type == "solid" else "-"
            if cell.value is None and fill == "-":
                continue
            font = cell.font
            colour = font.color.rgb if font.color is not None and font.color.type == "rgb" else "-"
            value = "" if cell.value is None else cell.value
            if isinstance(value, float) and value.is_integer():
                value = int(value)
            print(f"{cell.coordinate}|{value}|{cell.data_type}|b={int(bool(font.b))}|s={font.sz:g}|f={fill}"
                  f"|c={colour}|a={cell.alignment.horizontal or '-'}|n={cell.number_format}")


if __name__ == "__main__":
    main(sys.argv[1])
