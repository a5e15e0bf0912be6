#!/usr/bin/env python3
"""The 10,000 leads of xlsx_export_bench written with openpyxl: same sheet, styles, links and
widths. Prints the time to build and save the workbook and the process's peak resident memory.
Most of openpyxl's time goes to saving the 20,000 links: it copies its list of relationships
for each one it adds.

Usage: openpyxl_export.py OUTPUT.xlsx
"""
import resource
import sys
import time

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font, PatternFill

LEADS = 10_000
HEADERS = ["⭐ Scoring", "Nombre del Negocio", "Teléfono", "Email",
           "Instagram", "Facebook", "Web / Landing", "Estado"]
INSTAGRAM_PROFILE_BASE = "https://www.instagram.com/"


def leads():
    """Kept in step with make_leads() in xlsx_export_bench.cpp."""
    kinds = ["Inmobiliaria", "Propiedades", "Bienes Raíces", "Estudio", "Ábaco", "Zeta"]
    rows = []
    for i in range(LEADS):
        contact = {
            "nombre": f"{kinds[i % 6]} {i}",
            "telefono": f"+549351{4_000_000 + i}",
            "website": f"https://ejemplo{i}.com.ar/contacto",
            "email": f"info{i}@ejemplo{i}.com.ar" if i % 2 == 0 else "",
            "instagram": f"@lead{i}",
            "facebook": f"lead{i}",
        }
        rows.append((contact, i % 3 == 0))
    return rows


def export(rows, path):
    wb = Workbook()
    ws = wb.active
    ws.title = "Prospectos Korvante"
    ws.append(HEADERS)
    fill = PatternFill(start_color="1F538D", end_color="1F538D", fill_type="solid")
    font = Font(color="FFFFFF", bold=True, size=12)
    for cell in ws[1]:
        cell.fill = fill
        cell.font = font
        cell.alignment = Alignment(horizontal="center")
    link_font = Font(color="0000EE", underline="single")
    for row, (contact, contacted) in enumerate(rows, start=2):
        gold = contact["website"] and contact["email"]
        ws.append([
            "LEAD ORO ⭐" if gold else "Estándar",
            contact["nombre"],
            contact["telefono"],
            contact["email"] or None,
            contact["instagram"] or None,
            contact["facebook"] or None,
            contact["website"] or None,
            "Recontactado" if contacted else "Nuevo",
        ])
        if contact["website"]:
            cell = ws.cell(row=row, column=7)
            cell.hyperlink = contact["website"]
            cell.font = link_font
        if contact["instagram"]:
            cell = ws.cell(row=row, column=5)
            cell.hyperlink = INSTAGRAM_PROFILE_BASE + contact["instagram"].replace("@", "")
            cell.font = link_font
    for column in "ABCDEFGH":
        ws.column_dimensions[column].width = 25
    wb.save(path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = leads()
    start = time.perf_counter()
    export(rows, sys.argv[1])
    elapsed_ms = (time.perf_counter() - start) * 1000
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"openpyxl_export: {LEADS} leads in {elapsed_ms:.0f} ms, peak RSS {peak_mb:.1f} MB")


if __name__ == "__main__":
    main()
