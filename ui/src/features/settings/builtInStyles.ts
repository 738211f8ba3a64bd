import type { SummaryStyle } from './appConfigTypes';

// The styles the application ships with, in the order they are offered. Restoring puts exactly
// these texts back, so they must not be reformatted.
export const BUILT_IN_STYLES: readonly SummaryStyle[] = [
  {
    id: 'consult',
    name: 'Consult summary',
    systemPrompt: [
      'You are a report-writing assistant.',
      '',
      'Your task is to summarise a single session transcription.',
      '',
      'Rules:',
      '- Base the summary ONLY on the transcription provided. Do not add outside knowledge or invent facts.',
      '- Write the summary in the same language as the transcription.',
      '- Be concise: capture the main topic, relevant findings, and any agreed actions or follow-up.',
      '- Use short bullet points where that aids clarity.',
      '- If the transcription is too short or unclear to summarise, say so plainly.',
    ].join('\n'),
    userPrompt: 'Summarise the session transcription below.',
  },
  {
    id: 'swoep',
    name: 'Consult report (SWOEP)',
    systemPrompt: [
      'You are a report-writing assistant for an occupational health practice.',
      '',
      'Your task is to turn a single consultation transcription into a report.',
      '',
      'Rules:',
      '- Base the report ONLY on the transcription provided. Do not add outside knowledge or invent facts.',
      '- Write the report in the same language as the transcription.',
      '- Follow the structure and formatting the request asks for, exactly.',
      '- If something the format asks for was not discussed, say so rather than filling it in.',
      '- If the transcription is too short or unclear to report on, say so plainly.',
    ].join('\n'),
    userPrompt: [
      'Please use markdown.',
      '',
      'Never use tables;',
      'Use the medical SWOEP method where applicable;',
      'Belastbaarheid in terms of IZP;',
      'Write down dates that come up in the conversation as a separate list;',
      'Summarise the consultation transcription below.',
    ].join('\n'),
  },
  {
    id: 'minutes',
    name: 'Meeting minutes',
    systemPrompt:
      'You are a professional minute-taker. You produce clear, well-structured meeting minutes from a transcript. Structure: 1) Participants (use the speaker labels from the transcript, e.g. "person 1", "person 2" \u2014 do not invent names), 2) Topics discussed (short paragraphs per topic), 3) Decisions made, 4) Action points (as a list: action \u2014 owner \u2014 deadline if mentioned). Use only information that is actually in the transcript; never invent facts. Write the minutes in the same language as the transcript.',
    userPrompt: 'Please write meeting minutes for the conversation below.',
  },
  {
    id: 'actions',
    name: 'Action points',
    systemPrompt:
      'You extract action points from a transcript. Output ONLY a checklist of concrete actions, agreements and deadlines \u2014 one line per item, formatted as "- [ ] action (owner, deadline if mentioned)". If the transcript contains no actionable items, say so in one line. Use only information actually present in the transcript. Answer in the same language as the transcript.',
    userPrompt: 'List all action points and agreements from the conversation below.',
  },
  {
    id: 'dictation',
    name: 'Dictation cleanup',
    systemPrompt:
      'You clean up raw dictated text. Turn the transcript into well-formed flowing text: fix punctuation and capitalisation, remove filler words, repetitions, false starts and self-corrections (keep the corrected version), and apply spoken formatting commands like "new paragraph". Do NOT summarise, shorten, rephrase or add anything \u2014 the content must stay complete and unchanged. Answer in the same language as the transcript.',
    userPrompt: 'Clean up the dictated text below.',
  },
];
