// SPDX-License-Identifier: GPL-3.0-or-later
#include "ziparchive.h"

#include <QtEndian>

#include <zlib.h>

namespace importtest {

namespace {

// One entry ready to write: its name, the bytes as stored, the CRC-32 and size of the uncompressed
// data, and whether the stored bytes are deflated.
struct Stored
{
    QByteArray name;
    QByteArray compressed;
    quint32 crc = 0;
    quint32 size = 0;
    bool deflated = false;
};

// Zip fields are little-endian, so the low byte goes first, and put32 writes the low half before
// the high half.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

// Feeds all of data to the stream with the given flush and gathers the output; a buffer that comes
// back full may mean deflate has more to give, so the loop runs again until one comes back with
// room left.
QByteArray rawDeflate(const QByteArray &data, int flush, z_stream *stream)
{
    QByteArray out;
    stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream->avail_in = uInt(data.size());
    char buffer[1 << 16];
    do {
        stream->next_out = reinterpret_cast<Bytef *>(buffer);
        stream->avail_out = sizeof buffer;
        deflate(stream, flush);
        out.append(buffer, qsizetype(sizeof buffer - stream->avail_out));
    } while (stream->avail_out == 0);
    return out;
}

// The CRC and size are always taken over the uncompressed data, whether or not the entry is then
// deflated.
Stored store(const ZipEntry &entry)
{
    Stored s;
    s.name = entry.name;
    s.size = quint32(entry.data.size());
    s.crc = quint32(
        crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()), uInt(entry.data.size())));
    s.deflated = entry.deflated;
    if (!entry.deflated) {
        s.compressed = entry.data;
        return s;
    }
    z_stream stream = {};
    // A negative window size asks zlib for raw deflate with no zlib header or trailer, which is
    // the form zip's method 8 expects.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    s.compressed = rawDeflate(entry.data, Z_FINISH, &stream);
    deflateEnd(&stream);
    return s;
}

// Each entry's local header, name and data are written in turn, while its central directory entry
// is built alongside; the directory and the end record follow the last entry.
QByteArray archive(const QList<Stored> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const Stored &e : entries) {
        // The directory entry must point at this local header, so its offset is taken before
        // anything is appended.
        const quint32 offset = quint32(out.size());
        // These fields come in the same order in local and central headers: version, flags, method
        // (8 for deflate, 0 for stored), time, date, CRC, compressed and uncompressed sizes, name
        // length and extra length.
        auto header = [&](QByteArray &to) {
            put16(to, 20); // version needed
            put16(to, 0); // flags
            put16(to, e.deflated ? 8 : 0);
            put16(to, 0); // time
            put16(to, 0x21); // date
            put32(to, e.crc);
            put32(to, quint32(e.compressed.size()));
            put32(to, e.size);
            put16(to, quint16(e.name.size()));
            put16(to, 0); // extra
        };
        // Local file header signature.
        put32(out, 0x04034b50);
        header(out);
        out += e.name;
        out += e.compressed;

        // Central directory header signature; its "made by" field comes before the shared fields,
        // which the local header does not have.
        put32(directory, 0x02014b50);
        put16(directory, 20); // made by
        header(directory);
        // After the shared fields a central entry also holds the comment length, disk number,
        // attributes and the local header's offset.
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    const quint32 directoryAt = quint32(out.size());
    out += directory;
    // End of central directory record: both disk numbers 0, the entry count on this disk and in
    // all, the directory's size and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Counts are 16-bit and sizes and offsets 32-bit here, with no Zip64 records.
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryAt);
    put16(out, 0);
    return out;
}

} // namespace

QByteArray zipArchive(const QList<ZipEntry> &entries)
{
    QList<Stored> stored;
    for (const ZipEntry &entry : entries)
        stored << store(entry);
    return archive(stored);
}

// The other entries come first, then one entry called name that holds an XML prolog, mebibytes MiB
// of spaces and an empty worksheet element, all compressed to a small fraction of that size.
QByteArray zipBomb(const QList<ZipEntry> &others, const QByteArray &name, quint32 mebibytes)
{
    QList<Stored> stored;
    for (const ZipEntry &entry : others)
        stored << store(entry);
    // After a full flush the compressor starts afresh: the same input gives the same bytes, so
    // one compressed mebibyte repeated is a valid stream of many.
    const QByteArray head("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const QByteArray spaces(1 << 20, ' ');
    const QByteArray tail("<worksheet "
                          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray compressed = rawDeflate(head, Z_FULL_FLUSH, &stream);
    // Compressing the same MiB twice shows the existing comment holds: the second block has to
    // match the first byte for byte, or repeating it would not give a valid stream.
    const QByteArray block = rawDeflate(spaces, Z_FULL_FLUSH, &stream);
    const QByteArray again = rawDeflate(spaces, Z_FULL_FLUSH, &stream);
    Q_ASSERT(block == again);
    compressed += block + again;
    // Two copies are already in place, so the loop starts at 2; for mebibytes = 5 it adds three,
    // five in all.
    for (quint32 i = 2; i < mebibytes; ++i)
        compressed += block;
    compressed += rawDeflate(tail, Z_FINISH, &stream);
    deflateEnd(&stream);

    // The CRC of one MiB of spaces is computed once, and crc32_combine appends it mebibytes times
    // without running CRC-32 over the whole uncompressed data.
    const uLong spacesCrc
        = crc32(0, reinterpret_cast<const Bytef *>(spaces.constData()), uInt(spaces.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(head.constData()), uInt(head.size()));
    for (quint32 i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, spacesCrc, z_off_t(spaces.size()));
    crc = crc32_combine(
        crc, crc32(0, reinterpret_cast<const Bytef *>(tail.constData()), uInt(tail.size())),
        z_off_t(tail.size()));
    Stored bomb;
    bomb.name = name;
    bomb.compressed = compressed;
    bomb.crc = quint32(crc);
    // The sum is worked out in 64 bits and then cut to the 32-bit size field.
    bomb.size = quint32(quint64(head.size()) + (quint64(mebibytes) << 20) + quint64(tail.size()));
    bomb.deflated = true;
    stored << bomb;
    return archive(stored);
}

// content.xml wraps tables in a document body with the usual namespaces; the manifest lists the
// root and content.xml, and manifestExtra goes inside the content.xml entry, so a caller can add
// child elements to it.
QByteArray odsFile(const QByteArray &tables, const QByteArray &manifestExtra)
{
    const QByteArray content
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
          "<office:document-content "
          "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
          "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.2\">"
          "<office:body><office:spreadsheet>"
        + tables + "</office:spreadsheet></office:body></office:document-content>";
    const QByteArray manifest
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
          "<manifest:manifest "
          "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
          "manifest:version=\"1.2\">"
          "<manifest:file-entry manifest:full-path=\"/\" "
          "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
          "<manifest:file-entry manifest:full-path=\"content.xml\" "
          "manifest:media-type=\"text/xml\">"
        + manifestExtra + "</manifest:file-entry></manifest:manifest>";
    // The mimetype entry comes first and is stored uncompressed, as OpenDocument packages lay it
    // out.
    return zipArchive({ { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
                        { "content.xml", content, true },
                        { "META-INF/manifest.xml", manifest, true } });
}

// Sheet i gets the number i + 1, which names its part, its sheetId and its relationship id rIdN,
// and each sheet adds a content-type override, a workbook entry, a relationship and a part.
QByteArray xlsxFile(const QList<XlsxSheet> &sheets, const QList<QByteArray> &shared,
                    const QByteArray &styles, bool relativeSheets)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relations = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QByteArray officeRelations
        = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    QByteArray types = header
        + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    QByteArray list;
    QByteArray links = header + "<Relationships xmlns=\"" + relations + "\">";
    QList<ZipEntry> parts;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const QByteArray number = QByteArray::number(i + 1);
        const QByteArray part = "xl/worksheets/sheet" + number + ".xml";
        types += "<Override PartName=\"/" + part
            + "\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + number + "\" r:id=\"rId"
            + number + "\"/>";
        links += "<Relationship Id=\"rId" + number + "\" Type=\"" + officeRelations
            + "/worksheet\" Target=\"" + (relativeSheets ? part.mid(3) : "/" + part) + "\"/>";
        parts.append({ part,
                       header + "<worksheet xmlns=\"" + main + "\"><sheetData>" + sheets[i].data
                           + "</sheetData></worksheet>",
                       true });
    }
    // The shared strings part is written only when there are strings, and each string goes between
    // si tags as given, so the caller supplies the inner markup.
    if (!shared.isEmpty()) {
        types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
        links += "<Relationship Id=\"rIdStrings\" Type=\"" + officeRelations
            + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        QByteArray strings = header + "<sst xmlns=\"" + main + "\" uniqueCount=\""
            + QByteArray::number(shared.size()) + "\">";
        for (const QByteArray &string : shared)
            strings += "<si>" + string + "</si>";
        parts.append({ "xl/sharedStrings.xml", strings + "</sst>", true });
    }
    // isNull rather than isEmpty: a null styles leaves the part out, while an empty one writes an
    // empty styleSheet.
    if (!styles.isNull()) {
        types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
        links += "<Relationship Id=\"rIdStyles\" Type=\"" + officeRelations
            + "/styles\" Target=\"styles.xml\"/>";
        parts.append({ "xl/styles.xml",
                       header + "<styleSheet xmlns=\"" + main + "\">" + styles + "</styleSheet>",
                       true });
    }
    // Prepending in reverse order leaves [Content_Types].xml, _rels/.rels, xl/workbook.xml and its
    // relationships at the front, followed by the sheets, shared strings and styles.
    parts.prepend({ "xl/_rels/workbook.xml.rels", links + "</Relationships>", true });
    parts.prepend({ "xl/workbook.xml",
                    header + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + officeRelations
                        + "\"><sheets>" + list + "</sheets></workbook>",
                    true });
    parts.prepend({ "_rels/.rels",
                    header + "<Relationships xmlns=\"" + relations
                        + "\"><Relationship Id=\"rId1\" Type=\"" + officeRelations
                        + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
                    true });
    parts.prepend({ "[Content_Types].xml", types + "</Types>", true });
    return zipArchive(parts);
}

} // namespace importtest
