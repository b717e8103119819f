#ifndef VITALQ_XML_EXPORT_H
#define VITALQ_XML_EXPORT_H

// The XML export of the network VPD: the tool runs itself for the stanza
// text of each network into "5183-QT2.txt" in the working directory, the
// converter "/opt/ufra/bin/tavixml.pl" turns that into
// "5183-QT2-bycluster.xml" (networks 1 and 2) or "5183-QT2-bynetworkN.xml"
// (network N: 0, 1 or 2), and the text file is removed. The steps run one
// after another, each waited for; no shell takes part.
//
// Two exports in one working directory at once share the text file.

// xml is XML_CLUSTER or XML_NETWORK. Prints the success message and gives
// 0 when every step worked and the result holds something; prints "XML
// generation failed" and gives 4 when a step could not be started, a text
// export found no database or could not start its own child or ended by a
// signal, the converter failed, or the result is missing or empty, and for
// a network export of another network than 0, 1 or 2. An empty network
// alone is no failure: the converter decides.
int generateXml(int xml, int network);

#endif
