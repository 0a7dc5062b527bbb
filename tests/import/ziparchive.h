// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

// A zip made in the test, for workbooks that no library writes: .ods files of one case each,
// broken workbooks, a zip bomb.
namespace importtest {

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    bool deflated = true;
};

QByteArray zipArchive(const QList<ZipEntry> &entries);

// A zip holding an .xlsx-like entry `name` that inflates to `size` bytes (some gigabytes) of XML
// white space, made in milliseconds from one compressed mebibyte repeated.
QByteArray zipBomb(const QList<ZipEntry> &others, const QByteArray &name, quint32 mebibytes);

// An .ods file: `tables` is the XML inside office:spreadsheet; `manifestExtra` goes into the
// manifest (an encryption-data element, say).
QByteArray odsFile(const QByteArray &tables, const QByteArray &manifestExtra = QByteArray());

// An .xlsx file of the parts given, laid out as openpyxl (and so pandas) writes one: the workbook
// names each sheet's part by an absolute path (Target="/xl/worksheets/sheet1.xml"), or by one
// relative to the workbook as Excel does when `relativeSheets`; the shared strings and the styles
// by a relative one. `data` is the XML inside a sheet's sheetData, `shared` each shared string's
// inside <si>, `styles` what is inside the styleSheet.
struct XlsxSheet
{
    QByteArray name;
    QByteArray data;
};
QByteArray xlsxFile(const QList<XlsxSheet> &sheets, const QList<QByteArray> &shared = {},
                    const QByteArray &styles = QByteArray(), bool relativeSheets = false);

} // namespace importtest
